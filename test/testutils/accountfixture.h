#pragma once

// What the account tests share: an account of the loopback test server whose question to the
// user goes nowhere (as in the program without its dialogs), a state that counts the checks
// it would start, and a guard that keeps tests away from a real keychain.

#include "accounts/accountstate.h"
#include "creds/keychainseam.h"
#include "keyring.h"
#include "networkfixture.h"
#include "testserver.h"

#include <QSslConfiguration>
#include <QStandardPaths>

#include <memory>

namespace AccountFixture {

class SilentCredentials : public NetworkFixture::PasswordCredentials
{
public:
    using PasswordCredentials::PasswordCredentials;
    void askFromUser() override { ++askCount; }

    int askCount = 0;
};

// An account of the server's first user; `path` replaces the path of the server's URL.
inline TWC::AccountPtr makeAccount(TestUtils::TestServer &server, const QString &path = QString())
{
    auto account = TWC::Account::create();
    QUrl url = server.url();
    if (!path.isEmpty()) {
        url.setPath(path);
    }
    account->setUrl(url);
    account->setDavUser(server.user());
    account->setId(QStringLiteral("1"));
    account->setCredentials(new SilentCredentials(server.user(), server.password()));
    if (!server.certificate().isNull()) {
        auto config = account->getOrCreateSslConfig();
        config.setCaCertificates({ server.certificate() });
        account->setSslConfiguration(config);
    }
    return account;
}

inline SilentCredentials *silentCredentials(const TWC::AccountPtr &account)
{
    return dynamic_cast<SilentCredentials *>(account->credentials());
}

// A state that only counts the checks it would start, for driving it by hand.
class CountingState : public TWC::AccountState
{
public:
    using AccountState::AccountState;

    void checkConnectivity() override { ++checks; }
    void feed(TWC::ConnectionValidator::Status status) { slotConnectionValidatorResult(status, {}); }

    int checks = 0;
};

// Outside a keyring child every keychain job fails at once, as without a keychain.
class NoKeychain
{
public:
    NoKeychain()
    {
        if (TestUtils::keyringHome().isEmpty()) {
            TWC::KeychainSeam::setHook([](TWC::KeychainSeam::Operation, const QString &) {
                return TWC::KeychainSeam::Fault { QKeychain::AccessDenied, QStringLiteral("no keychain in this test") };
            });
        }
    }
    ~NoKeychain() { TWC::KeychainSeam::setHook({}); }

    NoKeychain(const NoKeychain &) = delete;
    NoKeychain &operator=(const NoKeychain &) = delete;
};

// One server for a whole test case, with tests kept away from the real keychain and settings.
inline void startServer(std::unique_ptr<TestUtils::TestServer> &server, std::unique_ptr<NoKeychain> &noKeychain)
{
    QStandardPaths::setTestModeEnabled(true);
    noKeychain = std::make_unique<NoKeychain>();
    server = std::make_unique<TestUtils::TestServer>();
}

} // namespace AccountFixture
