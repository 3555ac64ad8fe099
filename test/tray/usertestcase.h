#pragma once

// The base of the tests of the tray's account object: a configuration of their own, one test
// server for the whole test case (kept away from the real keychain), a folder registry, and an
// account of the server's first user with the User the tray's account list made for it. The
// test class calls these from its own initTestCase/init/cleanup, which add what it needs.

#include "activities/activity.h"

#include "accountfixture.h"
#include "tempfolder.h"

#include "accounts/accountstate.h"

#include <QObject>

#include <memory>

namespace TWC {
class Folder;
class FolderMan;
class User;
}

namespace TrayTest {

class UserTestCase : public QObject
{
    Q_OBJECT

public:
    UserTestCase();
    ~UserTestCase() override;

protected:
    // The configuration, the server and the folder registry; false when one is missing.
    [[nodiscard]] bool startFixture();
    // An account of `server`'s first user under `id`, registered; null when it is not listed.
    TWC::AccountStatePtr addAccount(TestUtils::TestServer &server, const QString &id);
    // The account "1" of the fixture's server, connected, in _state, and its User in _user.
    [[nodiscard]] bool connectUser();
    // Every folder and every account removed.
    void removeAll();

    // A folder of _state (local folder created) synchronised with `serverFolder`.
    TWC::Folder *addFolder(const QString &serverFolder = QStringLiteral("/"));

    // The rows of _user's activity list, in order; those of `types`; the row of an id (-1: none).
    [[nodiscard]] TWC::ActivityList rows() const;
    [[nodiscard]] TWC::ActivityList rowsOfType(std::initializer_list<TWC::Activity::Type> types) const;
    [[nodiscard]] int rowOf(qint64 id) const;

    TestUtils::TempFolder _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    std::unique_ptr<TWC::FolderMan> _folderMan;
    TWC::AccountStatePtr _state;
    TWC::User *_user = nullptr; // the tray's own object for the account (the tray's user list makes it)

private:
    int _folderCount = 0;
};

} // namespace TrayTest
