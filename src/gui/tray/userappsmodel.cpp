/*
 * Lists for QML the apps of the current account, as UserModel reports them, under the role names
 * appName, appUrl and appIconUrl. The list is a snapshot of pointers taken by buildAppList, so
 * that method has to be called again when the current account or its apps change. The model never
 * deletes the apps it lists.
 */
#include "tray/userappsmodel.h"

#include "tray/user.h"
#include "tray/usermodel.h"

#include "accounts/accountapp.h"
#include "widgets/guiutility.h"

namespace TWC {

UserAppsModel *UserAppsModel::instance()
{
    // Created on the first call; every later call returns the same object.
    static auto *model = new UserAppsModel;
    return model;
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return int(_apps.size());
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    // Rows outside 0..count-1 give an empty QVariant for every role.
    if (index.row() < 0 || index.row() >= _apps.size()) {
        return {};
    }
    const AccountApp *app = _apps.at(index.row());
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return { { NameRole, "appName" }, { UrlRole, "appUrl" }, { IconUrlRole, "appIconUrl" } };
}

void UserAppsModel::buildAppList()
{
    // The old rows are removed with their own signals before the new list is fetched, so views
    // drop them before any new row arrives.
    if (rowCount() > 0) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        _apps.clear();
        endRemoveRows();
    }
    const auto apps = UserModel::instance()->appList();
    if (apps.isEmpty()) {
        return;
    }
    const User *user = UserModel::instance()->currentUser();
    const AccountApp *featured = user ? user->chatApp() : nullptr;
    // Each kept app is inserted as a one-row insert, in the order appList returned them.
    for (auto *app : apps) {
        // The chat app has a button of its own, unless the assistant takes that place.
        if (featured && app->id() == featured->id() && !(user && user->isAssistantEnabled())) {
            continue;
        }
        beginInsertRows(QModelIndex(), rowCount(), rowCount());
        _apps.append(app);
        endInsertRows();
    }
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace TWC

#include "moc_userappsmodel.cpp"
