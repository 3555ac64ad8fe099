/*
 * Tests the account's app-password entry in the keychain, the move of a Base64 proxy password from
 * older settings into the keychain, and app-token revocation against a loopback test server.
 * makeKeychainAccount and appPasswordKey tie the expected entry to the DAV user and the account
 * id, storedValue reads that entry with a job of its own, and WriteCounter hooks the keychain seam
 * to count writes. Keychain jobs finish asynchronously, so the tests wait on log messages with
 * TWC_TRY_COMPARE or on signals with QSignalSpy::wait. Keychain tests return early unless
 * TestUtils::runInKeyring lets them run.
 */
#include "networkfixture.h"
#include "account/account.h"
#include "network/clientproxy.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "creds/keychainseam.h"
#include "keyring.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// Shared by the accounts and by the key derivation, so the key built in the test matches the
// account's own.
const QString accountUrl = QStringLiteral("https://cloud.example:8443/sub");
const QString accountId = QStringLiteral("3");

// An account whose DAV user differs from its login name, as after a login with an e-mail
// address: every app-password entry must still be the same one.
AccountPtr makeKeychainAccount(const QString &id = accountId)
{
    auto account = Account::create();
    account->setId(id);
    account->setUrl(QUrl(accountUrl));
    account->setCredentials(
        new NetworkFixture::PasswordCredentials(QStringLiteral("alice@example.com"), QStringLiteral("login")));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

QString appPasswordKey(const QString &id = accountId)
{
    // Uses the DAV user "alice", not the e-mail login, so a match proves the account keys the
    // entry by its DAV user.
    return AbstractCredentials::keychainKey(accountUrl, QStringLiteral("alice_app-password"), id);
}

// The raw entry, read by a job of its own; empty when there is none.
QString storedValue(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

QString retrieve(const AccountPtr &account)
{
    QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
    account->retrieveAppPassword();
    // On timeout a marker string is returned that no stored password equals, so "no signal" stays
    // apart from "signal with an empty password".
    if (!retrieved.wait(TestUtils::scaledMs(10000))) {
        return QStringLiteral("<no answer>");
    }
    // The first argument of the first emission carries the password.
    return retrieved.first().first().toString();
}

// Counts the keychain writes that the library starts while it lives; the jobs still reach
// the keychain.
class WriteCounter
{
public:
    WriteCounter()
    {
        // Every keychain operation passes the hook; only writes are counted, and each gets a
        // default-constructed Fault back.
        KeychainSeam::setHook([this](KeychainSeam::Operation operation, const QString &) {
            if (operation == KeychainSeam::Operation::Write) {
                ++writes;
            }
            return KeychainSeam::Fault();
        });
    }
    // Clearing the hook stops counting after the scope and keeps the lambda's captured this from
    // outliving the object.
    ~WriteCounter() { KeychainSeam::setHook({}); }
    // Copying is deleted because the hook captures this: a copy's writes field would never be
    // incremented.
    WriteCounter(const WriteCounter &) = delete;
    WriteCounter &operator=(const WriteCounter &) = delete;

    int writes = 0;
};

} // namespace

class TestAppPassword : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // When a keyring home is given, configuration moves there too; QVERIFY fails the whole run
        // if that cannot be done.
        if (!TestUtils::keyringHome().isEmpty()) {
            const QString home = TestUtils::keyringHome();
            QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
        }
    }

    void testWriteReadDeleteUnderOneKey()
    {
        // When runInKeyring returns false the test body is skipped and the slot ends without
        // checks.
        if (!TestUtils::runInKeyring("testWriteReadDeleteUnderOneKey")) {
            return;
        }
        auto account = makeKeychainAccount();
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));

        // Requests that succeed while the first write is under way start no second one.
        {
            WriteCounter counter;
            account->writeAppPasswordOnce(QStringLiteral("app-pw-1"));
            account->writeAppPasswordOnce(QStringLiteral("app-pw-1"));
            // Polls until the stored message appears once; the write count must then be 1 despite
            // two requests.
            TWC_TRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
            QCOMPARE(counter.writes, 1);
        }
        QCOMPARE(storedValue(appPasswordKey()), QStringLiteral("app-pw-1"));
        QCOMPARE(retrieve(account), QStringLiteral("app-pw-1"));

        // Once per account object: no write starts (one would start before the deletion
        // below has finished).
        {
            WriteCounter counter;
            // The second value is ignored: the entry still holds the first password.
            account->writeAppPasswordOnce(QStringLiteral("app-pw-2"));
            QCOMPARE(storedValue(appPasswordKey()), QStringLiteral("app-pw-1"));
            account->deleteAppPassword();
            TWC_TRY_COMPARE(log.count(QStringLiteral("appPassword deleted from keychain")), 1);
            QCOMPARE(counter.writes, 0);
        }
        // Across the whole block the stored message has appeared only once.
        QCOMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
        QCOMPARE(storedValue(appPasswordKey()), QString());
        // After deletion retrieve returns an empty string rather than the no-answer marker, so the
        // signal still comes with an empty value.
        QCOMPARE(retrieve(account), QString());

        // After the deletion the account may store a new one.
        account->writeAppPasswordOnce(QStringLiteral("app-pw-3"));
        // The count is cumulative, so 2 means exactly one new write.
        TWC_TRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 2);
        QCOMPARE(retrieve(account), QStringLiteral("app-pw-3"));

        // A failed authentication looks the app password up before it tells its listeners.
        QList<QString> order;
        // These handlers run before the spy, since connections fire in connection order, and
        // append each signal's name in arrival order.
        connect(account.data(), &Account::appPasswordRetrieved, this, [&order] { order << QStringLiteral("retrieved"); });
        connect(account.data(), &Account::invalidCredentials, this, [&order] { order << QStringLiteral("invalid"); });
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->handleInvalidCredentials();
        QVERIFY(retrieved.wait(TestUtils::scaledMs(10000)));
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("app-pw-3"));
        // invalidCredentials arrives first; the lookup result follows later through
        // appPasswordRetrieved.
        QCOMPARE(order, (QList<QString> { QStringLiteral("invalid"), QStringLiteral("retrieved") }));

        account->deleteAppPassword();
        TWC_TRY_COMPARE(log.count(QStringLiteral("appPassword deleted from keychain")), 2);
        QCOMPARE(storedValue(appPasswordKey()), QString());
    }

    void testNothingWrittenWithoutId()
    {
        if (!TestUtils::runInKeyring("testNothingWrittenWithoutId")) {
            return;
        }
        // An empty id is passed on purpose, so the account has no id to build a key from.
        auto account = makeKeychainAccount(QString());
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        {
            WriteCounter counter;
            account->writeAppPasswordOnce(QStringLiteral("app-pw"));
            // An empty password starts no write either.
            account->writeAppPasswordOnce(QString());
            QCOMPARE(counter.writes, 0);
        }

        // The attempt did not use up the one write.
        account->setId(QStringLiteral("7"));
        account->writeAppPasswordOnce(QStringLiteral("app-pw"));
        TWC_TRY_COMPARE(log.count(QStringLiteral("appPassword stored in keychain")), 1);
        QCOMPARE(log.count(QStringLiteral("appPassword stored")), 1);
        QCOMPARE(storedValue(appPasswordKey(QStringLiteral("7"))), QStringLiteral("app-pw"));

        // Deleting a missing entry is no failure.
        auto other = makeKeychainAccount(QStringLiteral("8"));
        // Account 8 never stored anything, so this deletes an entry that does not exist.
        other->deleteAppPassword();
        // Either message is accepted; the poll only waits until one of them has been logged.
        TWC_TRY_VERIFY(log.count(QStringLiteral("no appPassword entry found"))
            + log.count(QStringLiteral("appPassword deleted from keychain")));
        QCOMPARE(log.count(QStringLiteral("Unable to delete appPassword from keychain")), 0);
    }

    // The older settings keep the proxy password Base64-encoded; the keychain gets it decoded.
    void testProxyPasswordTakenOverDecoded()
    {
        if (!TestUtils::runInKeyring("testProxyPasswordTakenOverDecoded")) {
            return;
        }
        // The non-ASCII character and the space make the UTF-8 and Base64 round trip matter.
        const QString password = QString::fromUtf8("p\xc3\xa4ss word");
        const QString otherFile = TestUtils::keyringHome() + QStringLiteral("/legacy.cfg");
        {
            // The scope destroys the QSettings, which writes the values to the file before it is
            // read back below.
            QSettings legacy(otherFile, QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Proxy/type"), 3);
            legacy.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
            legacy.setValue(QStringLiteral("Proxy/port"), 3128);
            legacy.setValue(QStringLiteral("Proxy/needsAuth"), true);
            legacy.setValue(QStringLiteral("Proxy/user"), QStringLiteral("me"));
            // Stored the way the older settings keep it: Base64 of the UTF-8 bytes.
            legacy.setValue(QStringLiteral("Proxy/pass"), QString::fromLatin1(password.toUtf8().toBase64()));
        }
        // Reads the separate legacy file and writes into the current configuration and keychain.
        ClientProxy().saveProxyConfigurationFromSettings(QSettings(otherFile, QSettings::IniFormat));

        ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyUser(), QStringLiteral("me"));
        QCOMPARE(storedValue(ConfigFile::keychainProxyPasswordKey()), password);
        QCOMPARE(cfg.proxyPassword(), password);
        // The plain settings key must be gone from the configuration file once the keychain holds
        // the password.
        QVERIFY(!QSettings(cfg.configFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));

        // And from there into the network layer.
        ClientProxy().setupQtProxyFromConfig();
        // setupQtProxyFromConfig sets the application-wide proxy, which must carry the decoded
        // password.
        QCOMPARE(QNetworkProxy::applicationProxy().password(), password);
        QCOMPARE(QNetworkProxy::applicationProxy().user(), QStringLiteral("me"));
    }

    void testRevokingTheAppToken()
    {
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString path = QStringLiteral("/ocs/v2.php/core/apppassword");

        // The account uses the server's own user, so its Authorization header is what the server
        // expects.
        auto account = NetworkFixture::makeAccount(server);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        account->deleteAppToken();
        // The request left with the credentials it had when it was asked for.
        account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("nobody"), QStringLiteral("x")));
        TWC_TRY_COMPARE(log.count(QStringLiteral("has been removed.")), 1);

        const auto requests = server.recordedRequests("DELETE", path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        // The header is the server's expected one, not one built from the "nobody" credentials set
        // afterwards.
        QCOMPARE(requests.first().header("Authorization"), server.authorizationHeader());
        QCOMPARE(requests.first().status, 200);

        // A refused revocation is only logged.
        QVERIFY(server.injectStatus("DELETE", path, 403));
        account->deleteAppToken();
        TWC_TRY_COMPARE(log.count(QStringLiteral("AppToken remove failed for user: ")), 1);
        // The failure message includes the HTTP status 403.
        QVERIFY(log.matching(QStringLiteral("AppToken remove failed for user: ")).first().message.contains(
            QStringLiteral("403")));
    }
};

QTEST_GUILESS_MAIN(TestAppPassword)
#include "test_apppassword.moc"
