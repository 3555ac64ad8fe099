/*
 * Builds the shared state of the tray account tests in a fixed order: startFixture claims the
 * configuration folder, starts the test server without the keychain and creates the folder
 * registry, then connectUser registers account "1" on that server, waits for it to connect and
 * looks up the tray's User for it. addFolder and the row helpers depend on _state and _user from
 * connectUser. removeAll takes out every folder before any account. The row helpers read the
 * activity model afresh on each call.
 */
#include "usertestcase.h"

#include "folderfixture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "activities/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QTest>

using namespace TWC;

namespace TrayTest {

UserTestCase::UserTestCase() = default;
UserTestCase::~UserTestCase() = default;

bool UserTestCase::startFixture()
{
    // Without the configuration nothing else is started, so neither the server nor the folder
    // registry exists.
    if (!_home.holdConfiguration()) {
        return false;
    }
    // Removed accounts try to drop keys from a keychain these tests do not have.
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.clientsideencryption.warning=false"));
    AccountFixture::startServer(_server, _noKeychain);
    _folderMan = std::make_unique<FolderMan>();
    // The folder registry is created even when the server fails to start, so removeAll can still
    // run.
    return _server->isRunning();
}

AccountStatePtr UserTestCase::addAccount(TestUtils::TestServer &server, const QString &id)
{
    // The registered state is found by comparing each listed state's account pointer with this
    // one; an empty pointer comes back when none matches.
    auto account = AccountFixture::makeAccount(server);
    account->setId(id);
    AccountManager::instance()->addAccount(account);
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (state->account() == account) {
            return state;
        }
    }
    return {};
}

bool UserTestCase::connectUser()
{
    _state = addAccount(*_server, QStringLiteral("1"));
    // The check on _state short-circuits, so the scaled 30-second wait only runs for an account
    // that was listed.
    if (!_state || !QTest::qWaitFor([this] { return _state->isConnected(); }, TestUtils::scaledMs(30000))) {
        return false;
    }
    _user = UserModel::instance()->findUserForAccount(_state.data());
    return _user != nullptr;
}

void UserTestCase::removeAll()
{
    // Cleared first: rows() dereferences _user without a check, so it must not run again until
    // connectUser.
    _user = nullptr;
    // The loop runs over a copy of the values, so removing folders does not disturb it; the same
    // holds for the account list below.
    const auto folders = _folderMan->map().values();
    for (auto *folder : folders) {
        _folderMan->removeFolder(folder);
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        AccountManager::instance()->deleteAccount(state.data());
    }
    _state.reset();
}

Folder *UserTestCase::addFolder(const QString &serverFolder)
{
    // The counter survives removeAll, so aliases stay unique for the whole test case: "f1", then
    // "f2", and so on.
    const QString alias = QStringLiteral("f%1").arg(++_folderCount);
    return _folderMan->addFolder(_state.data(),
        FolderFixture::folderDefinition(_home.filePath(QStringLiteral("local")), alias, serverFolder));
}

ActivityList UserTestCase::rows() const
{
    ActivityList list;
    auto *model = _user->activityModel();
    // Requires connectUser to have succeeded; each row's Activity is read through ActivityRole.
    for (int row = 0; row < model->rowCount(); ++row) {
        list.append(model->data(model->index(row), ActivityListModel::ActivityRole).value<Activity>());
    }
    return list;
}

ActivityList UserTestCase::rowsOfType(std::initializer_list<Activity::Type> types) const
{
    ActivityList list;
    // Keeps the model's order and drops every row whose type is not listed.
    for (const auto &a : rows()) {
        if (std::find(types.begin(), types.end(), a.type) != types.end()) {
            list.append(a);
        }
    }
    return list;
}

int UserTestCase::rowOf(qint64 id) const
{
    const auto all = rows();
    for (int row = 0; row < all.size(); ++row) {
        // Returns the first matching row only.
        if (all.at(row).id == id) {
            return row;
        }
    }
    return -1;
}

} // namespace TrayTest

#include "moc_usertestcase.cpp"
