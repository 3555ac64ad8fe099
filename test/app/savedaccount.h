#pragma once

// The account a program run restores: stored as the set-up leaves it. Apart from programrun.h,
// which the benchmarks share without the program's library.

#include "programrun.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "creds/webflowcredentials.h"
#include "testserver.h"

#include <QSignalSpy>

namespace AppTest {

// An account of the server's user (empty: the first) as the set-up leaves it in the folders'
// configuration: its settings group, and its app password in the keychain of this process's
// session. Null when the credentials were not stored. Each call adds one more account.
inline TWC::AccountPtr saveServerAccount(const ProgramFolders &folders, const TestUtils::TestServer &server,
    const QString &serverUser = {})
{
    if (!TWC::ConfigFile::setConfDir(folders.confDir())) {
        return {};
    }
    const QString user = serverUser.isEmpty() ? server.user() : serverUser;
    const TWC::AccountPtr account = TWC::AccountManager::createAccount();
    account->setUrl(server.url());
    auto *credentials = new TWC::WebFlowCredentials(user, server.password(user));
    account->setCredentials(credentials);
    account->setCredentialSetting(QStringLiteral("user"), user);
    TWC::AccountManager::instance()->addAccount(account);
    QSignalSpy persisted(credentials, &TWC::AbstractCredentials::credentialsPersisted);
    TWC::AccountManager::instance()->save(true);
    return persisted.count() > 0 || persisted.wait(TestUtils::scaledMs(30000)) ? account : TWC::AccountPtr();
}

} // namespace AppTest
