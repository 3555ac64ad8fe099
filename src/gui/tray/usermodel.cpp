/*
 * Keeps one User per account known to the AccountManager and serves them to QML as rows; the row
 * number is also the id that login, logout, removeAccount and setCurrentUserId take. The current
 * row is picked once at start-up from the last selected account in ConfigFile, and later by
 * addUser or setCurrentUserId, which saves it back to ConfigFile when it moves to another row.
 * Removals from the tray and removals reported by the AccountManager both end in dropRow, which
 * moves the current row to a valid user. The rows whose connected account has a failing folder are
 * recomputed on folder and connection changes.
 */
#include "tray/usermodel.h"

#include "activities/activity.h"
#include "tray/iconutils.h"
#include "tray/user.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"
#include "widgets/guiutility.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace TWC {

UserModel *UserModel::instance()
{
    // Created on the first call; every later call returns the same object.
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    // If the accounts are already loaded, the list is built now; otherwise accountListInitialized
    // calls initUserList later.
    if (!AccountManager::instance()->accounts().isEmpty()) {
        initUserList();
    }
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &UserModel::updateSyncErrorUsers);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &UserModel::updateSyncErrorUsers);
    }
    // Until initUserList has run, new accounts are left for it to pick up together with the saved
    // selection.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this] {
        if (!_init) {
            buildUserList();
        }
    });
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::initUserList);
    // An account can leave without the tray's removal box (a remote wipe does): its row goes too.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::onAccountRemoved);
}

// Deletes the Users still listed; rows taken out earlier were already handed to deleteLater in
// dropRow.
UserModel::~UserModel()
{
    qDeleteAll(_users);
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValidRow(index.row())) {
        return {};
    }
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    // The id that QML passes back to login, logout and removeAccount is the row index, so it
    // shifts when an earlier row is removed.
    case IdRole:
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    // Accounts that are public share links offer "Leave share" instead of "Remove account".
    case RemoveAccountTextRole:
        return user->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ServerRole, "server" },
        { ServerHasUserStatusRole, "serverHasUserStatus" },
        { StatusRole, "status" },
        { StatusIconRole, "statusIcon" },
        { StatusEmojiRole, "statusEmoji" },
        { StatusMessageRole, "statusMessage" },
        { DesktopNotificationsAllowedRole, "desktopNotificationsAllowed" },
        { AvatarRole, "avatar" },
        { IsCurrentUserRole, "isCurrentUser" },
        { IsConnectedRole, "isConnected" },
        { IdRole, "id" },
        { CanLogoutRole, "canLogout" },
        { RemoveAccountTextRole, "removeAccountText" },
        { SyncStatusIconRole, "syncStatusIcon" },
        { SyncStatusOkRole, "syncStatusOk" },
    };
}

User *UserModel::currentUser() const
{
    // Returns null when no row is current, which is the case with _currentUserId at -1.
    return isValidRow(_currentUserId) ? _users.at(_currentUserId) : nullptr;
}

User *UserModel::firstSyncErrorUser() const
{
    const int id = firstSyncErrorUserId();
    return isValidRow(id) ? _users.at(id) : nullptr;
}

QString UserModel::currentUserServer() const
{
    return isValidRow(_currentUserId) ? _users.at(_currentUserId)->server() : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return isValidRow(id) && _users.at(id)->isConnected();
}

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    // A user without an account gives an empty shared pointer instead of a call through a null
    // account.
    if (!isValidRow(id) || !_users.at(id)->account()) {
        return {};
    }
    return _users.at(id)->account()->userStatusConnector();
}

User *UserModel::findUserForAccount(AccountState *account) const
{
    const int id = findUserIdForAccount(account);
    return id < 0 ? nullptr : _users.at(id);
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    // Rows are matched by account id string, not by AccountState pointer. -1 means a null state, a
    // null account or no match.
    if (!account || !account->account()) {
        return -1;
    }
    const QString wanted = account->account()->id();
    for (int i = 0; i < _users.size(); ++i) {
        if (_users.at(i)->account() && _users.at(i)->account()->id() == wanted) {
            return i;
        }
    }
    return -1;
}

QImage UserModel::avatarById(int id) const
{
    // The argument is an account id, not a row: 3 is turned into "3" and compared with each
    // account's id. No match gives a null QImage.
    const QString wanted = QString::number(id);
    for (const auto *user : _users) {
        if (user->account() && user->account()->id() == wanted) {
            return user->avatarImage();
        }
    }
    return {};
}

ActivityListModel *UserModel::currentActivityModel() const
{
    return isValidRow(_currentUserId) ? _users.at(_currentUserId)->activityModel() : nullptr;
}

QList<AccountApp *> UserModel::appList() const
{
    return isValidRow(_currentUserId) ? _users.at(_currentUserId)->appList() : QList<AccountApp *>();
}

void UserModel::buildUserList()
{
    // Accounts that are already listed are skipped in addUser, so calling this again only adds new
    // ones.
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        addUser(state, false);
    }
}

void UserModel::initUserList()
{
    // Runs its body only once, because _init is cleared at the end; later accountListInitialized
    // signals return here.
    if (!_init) {
        return;
    }
    buildUserList();
    if (!_users.isEmpty()) {
        // Selects the row whose account id, read as an unsigned number, equals the saved one. Ids
        // that do not parse never match, and if several rows match, the last one wins. With no
        // match, row 0 becomes current.
        const uint last = ConfigFile().lastSelectedAccount();
        for (int i = 0; i < _users.size(); ++i) {
            bool ok = false;
            const uint id = _users.at(i)->account()->id().toUInt(&ok);
            if (ok && id == last) {
                setCurrentUserId(i);
            }
        }
        if (_currentUserId < 0) {
            setCurrentUserId(0);
        }
    }
    // _init is cleared only after the selection, so the addUser calls made by buildUserList above
    // do not pick a current row themselves.
    _init = false;
}

void UserModel::addUser(const AccountStatePtr &user, bool isCurrent)
{
    // A second AccountState with the same Account counts as already listed; the sync-error list is
    // still refreshed in that case.
    const bool listed = std::any_of(_users.cbegin(), _users.cend(),
        [&user](const User *u) { return u->account() == user->account(); });
    if (!listed) {
        const int row = rowCount();
        beginInsertRows(QModelIndex(), row, row);
        auto *u = new User(user, isCurrent);
        // Each lambda looks up the user's row when the signal fires, so the dataChanged signals
        // stay correct after earlier rows are removed.
        connect(u, &User::avatarChanged, this, [this, u] { emitDataChanged(u, { AvatarRole }); });
        connect(u, &User::statusChanged, this, [this, u] {
            emitDataChanged(u, { StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole });
        });
        connect(u, &User::desktopNotificationsAllowedChanged, this,
            [this, u] { emitDataChanged(u, { DesktopNotificationsAllowedRole }); });
        connect(u, &User::accountStateChanged, this, [this, u] { emitDataChanged(u, { IsConnectedRole }); });
        connect(u, &User::serverHasUserStatusChanged, this, [this, u] { emitDataChanged(u, { ServerHasUserStatusRole }); });
        connect(u, &User::accountStateChanged, this, &UserModel::updateSyncErrorUsers);
        connect(u, &User::syncStatusChanged, this,
            [this, u] { emitDataChanged(u, { SyncStatusIconRole, SyncStatusOkRole }); });
        _users.append(u);
        // isCurrent forces the new row to be current. Otherwise the new row becomes current only
        // when no row is current and start-up selection is over, for example the first account
        // added after all others were removed.
        if (isCurrent) {
            setCurrentUserId(int(_users.size()) - 1);
        } else if (_currentUserId < 0 && !_init) {
            setCurrentUserId(int(_users.size()) - 1);
        }
        endInsertRows();
        u->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
        // Emitted for every new row, even when the current row did not move.
        emit currentUserChanged();
    }
    updateSyncErrorUsers();
}

void UserModel::emitDataChanged(const User *user, const QList<int> &roles)
{
    // The const_cast lets indexOf search the QList<User *> with a const pointer; a user that is no
    // longer listed is ignored.
    const int row = int(_users.indexOf(const_cast<User *>(user)));
    if (row < 0) {
        return;
    }
    emit dataChanged(index(row, 0), index(row, 0), roles);
}

void UserModel::setCurrentUserId(int id)
{
    // Positive ids past the end are ignored. A negative id means no current row and is stored and
    // announced only if it differs from the current one.
    if (!isValidRow(id)) {
        if (id < 0 && _currentUserId != id) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    // The flag is cleared on every user before it is set on the chosen one, so at most one User
    // reports isCurrentUser.
    const bool wasNotCurrent = !_users.at(id)->isCurrentUser();
    if (wasNotCurrent) {
        for (auto *user : std::as_const(_users)) {
            user->setCurrentUser(false);
        }
        _users.at(id)->setCurrentUser(true);
    }
    // The index can stay the same while the user at it changes, as after dropRow. Then the change
    // is announced without touching the saved selection.
    if (_currentUserId == id) {
        if (wasNotCurrent) {
            emit currentUserChanged();
        }
        return;
    }
    // Only a move to another row rewrites the saved last selected account.
    ConfigFile().setLastSelectedAccount(_users.at(id)->account()->id().toUInt());
    _currentUserId = id;
    emit currentUserChanged();
}

void UserModel::updateSyncErrorUsers()
{
    // Rows are collected in ascending order, so firstSyncErrorUserId is the lowest failing row and
    // an unchanged set compares equal.
    QList<int> rows;
    for (int i = 0; i < _users.size(); ++i) {
        if (userHasSyncError(_users.at(i))) {
            rows.append(i);
        }
    }
    if (rows != _syncErrorUsers) {
        _syncErrorUsers = rows;
        emit syncErrorUsersChanged();
    }
}

bool UserModel::userHasSyncError(const User *user)
{
    // A disconnected account never counts as having sync errors, whatever its folders report.
    if (!user || !user->accountState() || !user->accountState()->isConnected()) {
        return false;
    }
    auto *folderMan = FolderMan::instance();
    if (!folderMan) {
        return false;
    }
    const AccountState *state = user->accountState().data();
    // Folders are matched to the user by AccountState pointer, and one failing folder is enough.
    for (const auto *folder : folderMan->map()) {
        if (!folder || folder->accountState() != state) {
            continue;
        }
        if (trayIsSyncError(trayEffectiveSyncStatus(folder->syncResult()))) {
            return true;
        }
    }
    return false;
}

void UserModel::fetchCurrentActivityModel()
{
    if (auto *user = currentUser()) {
        user->slotRefresh();
    }
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (auto *user = currentUser()) {
        user->openLocalFolder();
    }
}

void UserModel::openCurrentAccountServer()
{
    auto *user = currentUser();
    if (!user) {
        return;
    }
    QString url = user->server(false);
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        url.prepend(QStringLiteral("https://"));
    }
    QDesktopServices::openUrl(QUrl(url));
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (auto *user = currentUser()) {
        user->openFolderLocallyOrInBrowser(fullRemotePath);
    }
}

void UserModel::openCurrentAccountFeaturedApp()
{
    auto *user = currentUser();
    if (!user) {
        return;
    }
    // Without an enabled featured app, only a warning is logged; with the feature enabled but no
    // chat app, nothing is opened.
    if (!user->isFeaturedAppEnabled()) {
        qCWarning(lcActivity) << "There is no feature app enabled on" << user->server();
        return;
    }
    if (const auto *app = user->chatApp()) {
        Utility::openBrowser(app->url());
    }
}

void UserModel::refreshSyncErrorUsers()
{
    updateSyncErrorUsers();
}

void UserModel::login(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->login();
    }
}

void UserModel::logout(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->logout();
    }
}

void UserModel::removeAccount(int id)
{
    if (!isValidRow(id)) {
        return;
    }
    User *user = _users.at(id);
    const auto box = removalBox(user->name());
    // exec blocks in a nested event loop until the box closes.
    box->exec();
    // Any outcome other than the Yes-role button leaves the account alone.
    if (!box->clickedButton() || box->buttonRole(box->clickedButton()) != QMessageBox::YesRole) {
        return;
    }
    // The user may have gone meanwhile (the registry removed it while the box was open).
    id = int(_users.indexOf(user));
    if (id < 0) {
        return;
    }
    user->logout();
    // _removing has to be set before removeAccount reports the removal and reset right after, so
    // that later removals of other accounts are still handled.
    _removing = user->accountState().data();
    user->removeAccount();
    _removing = nullptr;
    // removeAccount's registry report has been ignored; the row goes here.
    dropRow(int(_users.indexOf(user)));
}

std::unique_ptr<QMessageBox> UserModel::removalBox(const QString &accountName)
{
    // The account name is escaped before it goes into the rich text, and NoButton leaves only the
    // two buttons added below.
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, tr("Confirm Account Removal"),
        tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(accountName)),
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto *yesButton = box->addButton(tr("Remove connection"), QMessageBox::YesRole);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    applyMessageBoxStyle(box.get(), yesButton);
    return box;
}

void UserModel::applyMessageBoxStyle(QMessageBox *box, QAbstractButton *primaryButton)
{
    const OstrivaTheme theme;
    box->setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QMessageBox QLabel { %2 } ")
                           .arg(theme.dialogBackgroundColor(),
                               theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                                   theme.fontColor())));
    // The artwork is drawn for light backgrounds; on a dark one it takes the text colour, or
    // it would hardly show.
    const QColor background(theme.dialogBackgroundColor());
    // A background colour that cannot be parsed counts as light and keeps the plain icon.
    box->setIconPixmap(background.isValid() && Theme::isDarkColor(background)
            ? QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(theme.questionMarkIcon(), QColor(theme.fontColor())))
            : QPixmap(theme.questionMarkIcon()));
    primaryButton->setProperty("buttonStyle", 0);
    if (auto *buttons = box->findChild<QDialogButtonBox *>()) {
        // The right-to-left direction reverses the order in which the buttons are laid out.
        buttons->setLayoutDirection(Qt::RightToLeft);
        buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
    if (auto *layout = box->findChild<QHBoxLayout *>()) {
        layout->setSpacing(8);
    }
    // qt_msgbox_label is the object name of QMessageBox's own text label; each of these findChild
    // adjustments is skipped when its widget is not found.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->setMinimumSize(529, 49);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
}

void UserModel::dropRow(int id)
{
    if (!isValidRow(id)) {
        return;
    }
    // The row leaves the list before the current row is moved, so setCurrentUserId works on the
    // shortened list.
    beginRemoveRows(QModelIndex(), id, id);
    User *user = _users.takeAt(id);
    endRemoveRows();
    // QML may still hold the object for this event-loop turn.
    user->deleteLater();

    // With three rows, current 2, dropping row 2 leaves count 2; id is not below count, so row 1
    // becomes current. Dropping row 0 instead makes row 1 current, which is the same user. With
    // one row left, row 0 becomes current; with none, the current id becomes -1.
    const int count = int(_users.size());
    if (count > 1) {
        if (id < _currentUserId) {
            setCurrentUserId(_currentUserId - 1);
        } else if (id == _currentUserId) {
            setCurrentUserId(id < count ? id : id - 1);
        }
    } else {
        setCurrentUserId(count - 1);
    }
    // The rows after the removed one shift down, so the error list is rebuilt from scratch.
    updateSyncErrorUsers();
}

void UserModel::onAccountRemoved(AccountState *state)
{
    // Skips the report for the account that removeAccount is removing itself. An unknown state
    // gives -1, which dropRow ignores.
    if (state == _removing) {
        return;
    }
    dropRow(findUserIdForAccount(state));
}

} // namespace TWC

#include "moc_usermodel.cpp"
