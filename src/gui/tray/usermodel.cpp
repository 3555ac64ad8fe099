#include "tray/usermodel.h"

namespace TWC {

UserModel *UserModel::instance()
{
    static UserModel model;
    return &model;
}

UserModel::UserModel() = default;

User *UserModel::findUserForAccount(AccountState *account) const
{
    Q_UNUSED(account)
    return nullptr;
}

} // namespace TWC

#include "moc_usermodel.cpp"
