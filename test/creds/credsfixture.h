#pragma once

// What the credential tests share: a recorder of every keychain job the library starts (which
// can also answer chosen jobs with an error), password credentials the tests can look into,
// an account, and the client certificate of the test authority.

#include "account/account.h"
#include "clientcertificates.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "creds/keychainchunk.h"
#include "creds/keychainseam.h"
#include "keyring.h"
#include "tempfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace CredsFixture {

using TWC::KeychainSeam;

struct KeychainCall
{
    KeychainSeam::Operation operation;
    QString key;
};

// Installed for its lifetime. Without a fault rule every job goes to the keychain; outside a
// keyring child the default rule refuses every job, so that no test reaches a real keychain.
class KeychainRecorder
{
public:
    using Rule = std::function<KeychainSeam::Fault(const KeychainCall &call, int index)>;

    explicit KeychainRecorder(Rule rule = {})
        : _rule(std::move(rule))
    {
        if (!_rule && TestUtils::keyringHome().isEmpty()) {
            _rule = [](const KeychainCall &, int) {
                return KeychainSeam::Fault { QKeychain::AccessDenied, QStringLiteral("no keychain in this test") };
            };
        }
        KeychainSeam::setHook([this](KeychainSeam::Operation operation, const QString &key) {
            const KeychainCall call { operation, key };
            calls.append(call);
            return _rule ? _rule(call, calls.size() - 1) : KeychainSeam::Fault();
        });
    }
    ~KeychainRecorder() { KeychainSeam::setHook({}); }

    QStringList keys(KeychainSeam::Operation operation) const
    {
        QStringList result;
        for (const auto &call : calls) {
            if (call.operation == operation) {
                result.append(call.key);
            }
        }
        return result;
    }

    QList<KeychainCall> calls;

private:
    Rule _rule;
};

// A fault for every call of one operation, or for the first `count` of them.
inline KeychainRecorder::Rule failing(KeychainSeam::Operation operation, QKeychain::Error error, int count = -1,
    const QString &text = QStringLiteral("injected keychain fault"))
{
    auto seen = std::make_shared<int>(0);
    return [=](const KeychainCall &call, int) {
        if (call.operation != operation || (count >= 0 && *seen >= count)) {
            return KeychainSeam::Fault();
        }
        ++*seen;
        return KeychainSeam::Fault { error, text };
    };
}

// HttpCredentials as the client program instantiates them, with the inner state in view.
class TestCredentials : public TWC::HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { emit asked(); }

    QByteArray heldBundle() const { return _clientCertBundle; }
    QByteArray heldBundlePassword() const { return _clientCertPassword; }
    bool legacyLocations() const { return _legacyLocations; }
};

inline const QString accountUrl = QStringLiteral("https://cloud.example.org/vantory");
inline const QString accountId = QStringLiteral("3");

inline TWC::AccountPtr makeAccount(const QString &url = accountUrl, const QString &id = accountId)
{
    auto account = TWC::Account::create();
    account->setUrl(QUrl(url));
    account->setId(id);
    return account;
}

// The key of an entry at the account's current location (with its id) or at the legacy one.
inline QString currentKey(const QString &name, const QString &url = accountUrl, const QString &id = accountId)
{
    return name + QLatin1Char(':') + url + QStringLiteral("/:") + id;
}

inline QString legacyKey(const QString &name, const QString &url = accountUrl)
{
    return name + QLatin1Char(':') + url + QLatin1Char('/');
}

// Raw keychain access for preparing and checking entries; true on success.
inline bool writeEntry(const QString &key, const QByteArray &value)
{
    auto job = new TWC::KeychainChunk::WriteJob(key, value);
    return job->exec();
}

inline QKeychain::Error readEntry(const QString &key, QByteArray *value = nullptr)
{
    auto job = new TWC::KeychainChunk::ReadJob(key);
    job->exec();
    if (value) {
        *value = job->binaryData();
    }
    return job->error();
}

// Settings and the strict-transport-security store go to a folder of the test: the keyring
// child's home there, a temporary folder otherwise.
inline bool setUpConfiguration(QTemporaryDir &fallback)
{
    QStandardPaths::setTestModeEnabled(true);
    const QString home = TestUtils::keyringHome().isEmpty() ? fallback.path() : TestUtils::keyringHome();
    return TestUtils::TempFolder::useConfigurationIn(home);
}

using TestUtils::ClientCertificate;
using TestUtils::clientCertificate;

} // namespace CredsFixture
