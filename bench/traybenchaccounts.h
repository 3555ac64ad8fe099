#pragma once

// What the tray benchmarks share: a configuration of their own, the loopback test server (kept
// away from the real keychain), a folder registry, the tray's account list and `count`
// accounts of the server's first user, connected. Header-only: only the benchmarks that link
// the program's library include it.

#include "accountfixture.h"
#include "tempfolder.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "tray/usermodel.h"

#include <QTest>

#include <memory>

namespace BenchSupport {

struct TrayAccounts
{
    TestUtils::TempFolder home;
    std::unique_ptr<TestUtils::TestServer> server;
    std::unique_ptr<AccountFixture::NoKeychain> noKeychain;
    std::unique_ptr<TWC::FolderMan> folderMan;
    QList<TWC::AccountState *> states;

    // False when the configuration could not be set up or an account did not connect in time.
    bool setUp(int count)
    {
        if (!home.holdConfiguration()) {
            return false;
        }
        AccountFixture::startServer(server, noKeychain);
        folderMan = std::make_unique<TWC::FolderMan>();
        TWC::UserModel::instance();
        for (int i = 0; i < count; ++i) {
            auto account = AccountFixture::makeAccount(*server);
            account->setId(QString::number(i + 1));
            states.append(TWC::AccountManager::instance()->addAccount(account));
        }
        return QTest::qWaitFor(
            [this] { return std::all_of(states.cbegin(), states.cend(), [](const TWC::AccountState *s) { return s->isConnected(); }); },
            60000);
    }
};

} // namespace BenchSupport
