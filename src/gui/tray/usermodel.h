#pragma once

#include <QObject>

namespace TWC {

class AccountState;
class User;

// The tray window's list of accounts, one process-wide object kept until exit. It holds no
// accounts until the tray window exists.
class UserModel : public QObject
{
    Q_OBJECT

public:
    static UserModel *instance();

    [[nodiscard]] User *findUserForAccount(TWC::AccountState *account) const;

private:
    UserModel();
};

} // namespace TWC
