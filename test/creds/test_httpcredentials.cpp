#include "credsfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QSslKey>

using namespace TWC;
using namespace CredsFixture;
using Op = KeychainSeam::Operation;

namespace {

const QString user = QStringLiteral("alice");

QString certName()
{
    return user + QStringLiteral("_clientCertificatePEM");
}
QString keyName()
{
    return user + QStringLiteral("_clientKeyPEM");
}
QString passPhraseName()
{
    return user + QStringLiteral("_clientCertPassword");
}


// Credentials to be fetched, bound to the account, whose settings name the user.
TestCredentials *fetchableCredentials(const AccountPtr &account)
{
    auto credentials = new TestCredentials;
    account->setCredentials(credentials);
    account->setCredentialSetting(QStringLiteral("user"), user);
    return credentials;
}

struct Fetch
{
    int fetched = 0;
    bool ready = false;
};

// Fetches and waits for the first fetched(), and then past the moment a delayed retry of the
// keychain would have started, to see that no second one follows.
Fetch fetch(TestCredentials *credentials)
{
    QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
    credentials->fetchFromKeychain();
    if (!fetched.wait(TestUtils::scaledMs(30000)) && fetched.isEmpty()) {
        return {};
    }
    TestUtils::waitPastTimer(KeychainSeam::unavailableRetryDelayMs());
    return { int(fetched.size()), credentials->ready() };
}

// The entry as the keychain has it now (empty when it has none).
QByteArray storedEntry(const QString &key)
{
    QByteArray value;
    return readEntry(key, &value) == QKeychain::NoError ? value : QByteArray();
}

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        QVERIFY(setUpConfiguration(_home));
        KeychainSeam::setUnavailableRetryDelayMs(100);
        // Made once here, before any keyring child starts, which then reads the same files.
        QVERIFY(!clientCertificate().bundle.isEmpty());
    }

    // ---- against a real keychain -----------------------------------------------------------

    void testCurrentKeys_data()
    {
        QTest::addColumn<bool>("rsa");
        QTest::newRow("EC key, after the RSA and DSA attempts") << false;
        QTest::newRow("RSA key") << true;
    }

    void testCurrentKeys()
    {
        QFETCH(bool, rsa);
        if (!TestUtils::runInKeyring(rsa ? "testCurrentKeys:RSA key" : "testCurrentKeys:EC key, after the RSA and DSA attempts")) {
            return;
        }
        const auto &cert = clientCertificate();
        QVERIFY(!cert.certificatePem.isEmpty());
        QVERIFY(writeEntry(currentKey(certName()), cert.certificatePem));
        QVERIFY(writeEntry(currentKey(keyName()), rsa ? cert.rsaKeyPem : cert.ecKeyPem));
        QVERIFY(writeEntry(currentKey(user), QString::fromUtf8("s\xc3\xa9" "cret").toUtf8()));

        auto account = makeAccount();
        auto credentials = fetchableCredentials(account);
        KeychainRecorder recorder;
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        const auto outcome = fetch(credentials);
        QCOMPARE(outcome.fetched, 1);
        QVERIFY(outcome.ready);
        QVERIFY(credentials->wasFetched());
        QCOMPARE(credentials->user(), user);
        QCOMPARE(credentials->password(), QString::fromUtf8("s\xc3\xa9" "cret"));
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(cert.certificatePem));
        QVERIFY(!credentials->clientSslKey().isNull());
        QCOMPARE(credentials->clientSslKey().algorithm(), rsa ? QSsl::Rsa : QSsl::Ec);
        QCOMPARE(recorder.keys(Op::Read), QStringList({ currentKey(certName()), currentKey(keyName()), currentKey(user) }));
        QCOMPARE(recorder.calls.size(), 3);
        QVERIFY(!log.contains(QStringLiteral("legacy")));
        QVERIFY(!log.contains(QStringLiteral("Could not load SSL key into Qt!")));

        // Persisting what was read writes certificate, key and password, in this order, to the
        // current keys.
        recorder.calls.clear();
        credentials->persist();
        TWC_TRY_COMPARE(recorder.calls.size(), 3);
        QCOMPARE(recorder.keys(Op::Write), QStringList({ currentKey(certName()), currentKey(keyName()), currentKey(user) }));
        // Each write starts when the one before has finished; the last may still be running.
        TWC_TRY_COMPARE(QString::fromUtf8(storedEntry(currentKey(user))), QString::fromUtf8("s\xc3\xa9" "cret"));
        QByteArray stored;
        QCOMPARE(readEntry(currentKey(keyName()), &stored), QKeychain::NoError);
        QCOMPARE(QSslKey(stored, rsa ? QSsl::Rsa : QSsl::Ec), credentials->clientSslKey());
    }

    // Entries written by older versions (keys without the account id) are read, moved to the
    // current keys and removed from the old ones.
    void testOlderKeysOnly()
    {
        if (!TestUtils::runInKeyring("testOlderKeysOnly")) {
            return;
        }
        const auto &cert = clientCertificate();
        QVERIFY(writeEntry(legacyKey(certName()), cert.certificatePem));
        QVERIFY(writeEntry(legacyKey(keyName()), cert.ecKeyPem));
        QVERIFY(writeEntry(legacyKey(user), "old secret"));

        auto account = makeAccount();
        auto credentials = fetchableCredentials(account);
        int saved = 0;
        connect(account.data(), &Account::wantsAccountSaved, this, [&saved] { ++saved; });
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        KeychainRecorder recorder;
        const auto outcome = fetch(credentials);
        QCOMPARE(outcome.fetched, 1);
        QVERIFY(outcome.ready);
        QCOMPARE(credentials->password(), QStringLiteral("old secret"));
        QVERIFY(!credentials->clientSslKey().isNull());
        QCOMPARE(recorder.keys(Op::Read),
            QStringList({ currentKey(certName()), currentKey(keyName()), currentKey(user), legacyKey(certName()),
                legacyKey(keyName()), legacyKey(user) }));
        QCOMPARE(log.count(QStringLiteral("Could not find keychain entries, attempting to read from legacy locations")), 1);
        QCOMPARE(log.count(QStringLiteral("Migrated old keychain entries")), 1);
        QCOMPARE(saved, 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), user);

        TWC_TRY_COMPARE(recorder.keys(Op::Write).size(), 3);
        TWC_TRY_COMPARE(recorder.keys(Op::Delete).size(), 3);
        QCOMPARE(recorder.keys(Op::Delete), QStringList({ legacyKey(user), legacyKey(keyName()), legacyKey(certName()) }));
        // The last deletion may still be running.
        TWC_TRY_COMPARE(readEntry(legacyKey(certName())), QKeychain::EntryNotFound);
        recorder.calls.clear();

        QByteArray stored;
        QCOMPARE(readEntry(currentKey(user), &stored), QKeychain::NoError);
        QCOMPARE(stored, QByteArray("old secret"));
        QCOMPARE(readEntry(currentKey(certName()), &stored), QKeychain::NoError);
        QCOMPARE(QSslCertificate(stored), QSslCertificate(cert.certificatePem));
        QCOMPARE(readEntry(currentKey(keyName())), QKeychain::NoError);
        for (const auto &name : { user, certName(), keyName() }) {
            QCOMPARE(readEntry(legacyKey(name)), QKeychain::EntryNotFound);
        }

        // The next start finds everything at the current keys.
        auto again = makeAccount();
        auto next = fetchableCredentials(again);
        recorder.calls.clear();
        QVERIFY(fetch(next).ready);
        QCOMPARE(recorder.keys(Op::Read).size(), 3);
        QCOMPARE(next->password(), QStringLiteral("old secret"));
    }

    void testNothingStored()
    {
        if (!TestUtils::runInKeyring("testNothingStored")) {
            return;
        }
        auto account = makeAccount();
        auto credentials = fetchableCredentials(account);
        KeychainRecorder recorder;
        const auto outcome = fetch(credentials);
        QCOMPARE(outcome.fetched, 1);
        QVERIFY(!outcome.ready);
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(credentials->fetchErrorString(), QString());
        QCOMPARE(recorder.keys(Op::Read),
            QStringList({ currentKey(certName()), currentKey(keyName()), currentKey(user), legacyKey(certName()),
                legacyKey(keyName()), legacyKey(user) }));
        QCOMPARE(recorder.calls.size(), 6);
    }

    // The first read finds no backend (it may still be starting): the whole chain runs again
    // once, later, and nothing is reported before.
    void testBackendUnavailableAtFirst()
    {
        if (!TestUtils::runInKeyring("testBackendUnavailableAtFirst")) {
            return;
        }
        QVERIFY(writeEntry(currentKey(user), "secret"));
        auto account = makeAccount();
        auto credentials = fetchableCredentials(account);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        // What had been reported when the chain started again.
        int fetchedAtRetry = -1;
        int loggedAtRetry = -1;
        const auto firstFails = failing(Op::Read, QKeychain::NoBackendAvailable, 1);
        KeychainRecorder recorder([&](const KeychainCall &call, int index) {
            if (index == 1) {
                fetchedAtRetry = int(fetched.size());
                loggedAtRetry = log.count(QStringLiteral("Backend unavailable (yet?) Retrying in a few seconds."));
            }
            return firstFails(call, index);
        });
        credentials->fetchFromKeychain();
        TWC_TRY_COMPARE(fetched.size(), 1);
        QCOMPARE(fetchedAtRetry, 0);
        QCOMPARE(loggedAtRetry, 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("secret"));
        QCOMPARE(recorder.keys(Op::Read), QStringList({ currentKey(certName()), currentKey(certName()), currentKey(keyName()), currentKey(user) }));
    }

    // A bundle in the settings: its pass phrase is read with the account id, also while the
    // legacy locations are read; afterwards only key and certificate are held.
    void testBundleFromTheSettings()
    {
        if (!TestUtils::runInKeyring("testBundleFromTheSettings")) {
            return;
        }
        const auto &cert = clientCertificate();
        auto account = makeAccount();
        {
            // Just entered: persisting puts the bundle into the settings and its pass phrase
            // and the password into the keychain.
            auto entered = new TestCredentials(user, QStringLiteral("secret"), cert.bundle, cert.bundlePassword);
            account->setCredentials(entered);
            QVERIFY(!entered->clientSslKey().isNull());
            QCOMPARE(entered->clientSslCertificate(), QSslCertificate(cert.certificatePem));
            KeychainRecorder recorder;
            entered->persist();
            QVERIFY(entered->heldBundle().isEmpty());
            QVERIFY(entered->heldBundlePassword().isEmpty());
            TWC_TRY_COMPARE(recorder.keys(Op::Write), QStringList({ currentKey(passPhraseName()), currentKey(user) }));
            TWC_TRY_COMPARE(storedEntry(currentKey(user)), QByteArray("secret"));
        }
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), cert.bundle);
        const auto settings = account->credentialSettings();
        QByteArray stored;
        QCOMPARE(readEntry(currentKey(passPhraseName()), &stored), QKeychain::NoError);
        QCOMPARE(stored, cert.bundlePassword);

        // The password moved to the legacy location, as an older version kept it.
        QVERIFY(writeEntry(legacyKey(user), "secret"));
        QVERIFY((new KeychainChunk::DeleteJob(currentKey(user)))->exec());

        auto second = makeAccount();
        auto credentials = new TestCredentials;
        second->setCredentialSettings(settings);
        second->setCredentials(credentials);
        KeychainRecorder recorder;
        QVERIFY(fetch(credentials).ready);
        QCOMPARE(recorder.keys(Op::Read),
            QStringList({ currentKey(passPhraseName()), currentKey(user), currentKey(passPhraseName()), legacyKey(user) }));
        QVERIFY(credentials->heldBundle().isEmpty());
        QVERIFY(credentials->heldBundlePassword().isEmpty());
        QVERIFY(!credentials->clientSslKey().isNull());
        QCOMPARE(credentials->clientSslCertificate(), QSslCertificate(cert.certificatePem));
        // Migrated: the bundle stays in the settings, so only the password is written.
        TWC_TRY_COMPARE(recorder.keys(Op::Write), QStringList { currentKey(user) });
        TWC_TRY_COMPARE(recorder.keys(Op::Delete).size(), 3);
        // The migrated password is in place before it is invalidated.
        TWC_TRY_COMPARE(storedEntry(currentKey(user)), QByteArray("secret"));

        // Invalidating deletes the password entry only.
        credentials->invalidateToken();
        TWC_TRY_COMPARE(readEntry(currentKey(user)), QKeychain::EntryNotFound);
        QCOMPARE(readEntry(currentKey(passPhraseName())), QKeychain::NoError);
    }

    // ---- through the seam only -----------------------------------------------------------------

    void testReadyCredentialsSkipTheKeychain()
    {
        auto account = makeAccount();
        auto credentials = new TestCredentials(user, QStringLiteral("secret"));
        account->setCredentials(credentials);
        KeychainRecorder recorder;
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials->ready());
        // Not stored in the settings yet, the user name stays.
        QCOMPARE(credentials->user(), user);
        QCOMPARE(credentials->password(), QStringLiteral("secret"));
        QVERIFY(recorder.calls.isEmpty());
    }

    // A keychain that answers every read with an error: one delayed retry, then the chain
    // goes on to the password, whose error text is kept for the password dialog.
    void testBackendBroken()
    {
        auto account = makeAccount();
        auto credentials = fetchableCredentials(account);
        KeychainRecorder recorder(failing(Op::Read, QKeychain::OtherError, -1, QStringLiteral("keyring is locked")));
        const auto outcome = fetch(credentials);
        QCOMPARE(outcome.fetched, 1);
        QVERIFY(!outcome.ready);
        QCOMPARE(credentials->fetchErrorString(), QStringLiteral("keyring is locked"));
        QVERIFY(!credentials->legacyLocations());
        QCOMPARE(recorder.keys(Op::Read), QStringList({ currentKey(certName()), currentKey(certName()), currentKey(keyName()), currentKey(user) }));
    }

    void testInvalidateToken()
    {
        auto account = makeAccount();
        auto credentials = new TestCredentials(user, QStringLiteral("secret"));
        account->setCredentials(credentials);
        QNetworkCookie cookie("session", "value");
        cookie.setDomain(QStringLiteral("cloud.example.org"));
        account->networkAccessManager()->cookieJar()->insertCookie(cookie);
        KeychainRecorder recorder;

        credentials->invalidateToken();
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));
        QVERIFY(account->networkAccessManager()->cookieJar()->cookiesForUrl(QUrl(accountUrl)).isEmpty());
        QCOMPARE(recorder.keys(Op::Delete), QStringList { currentKey(user) });

        // The password is gone already: the earlier one stays offered.
        credentials->invalidateToken();
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));
        credentials->forgetSensitiveData();
        QVERIFY(credentials->previousPassword().isEmpty());
        QCOMPARE(recorder.keys(Op::Delete).size(), 3);
        QCoreApplication::processEvents(); // the queued cache clearing runs on a live account

        // Without a user name there is no key to delete.
        auto nameless = makeAccount();
        auto anonymous = new TestCredentials(QString(), QStringLiteral("pw"));
        nameless->setCredentials(anonymous);
        recorder.calls.clear();
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        anonymous->invalidateToken();
        QCOMPARE(log.count(QStringLiteral("InvalidateToken: User is empty, bailing out!")), 1);
        QVERIFY(recorder.calls.isEmpty());
        QCOMPARE(anonymous->previousPassword(), QStringLiteral("pw"));

        // Nor anything to persist.
        int saved = 0;
        connect(nameless.data(), &Account::wantsAccountSaved, this, [&saved] { ++saved; });
        anonymous->persist();
        QCOMPARE(saved, 0);
        QVERIFY(recorder.calls.isEmpty());
    }

    void testWriteErrorsDoNotStopPersisting()
    {
        auto account = makeAccount();
        const auto &cert = clientCertificate();
        auto credentials = new TestCredentials(user, QStringLiteral("secret"), cert.bundle, cert.bundlePassword);
        account->setCredentials(credentials);
        KeychainRecorder recorder(failing(Op::Write, QKeychain::AccessDenied));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        credentials->persist();
        TWC_TRY_COMPARE(recorder.keys(Op::Write).size(), 2);
        TWC_TRY_COMPARE(log.count(QStringLiteral("Error while writing password")), 1);
        QCOMPARE(log.count(QStringLiteral("Could not write client cert password to credentials")), 1);
    }

    void testBadBundle()
    {
        TestUtils::LogCapture log;
        TestCredentials credentials(user, QStringLiteral("secret"), QByteArray("not a bundle"), QByteArray("pw"));
        QCOMPARE(log.count(QStringLiteral("with message: pkcs12 client cert bundle passed to HttpCredentials must be valid")), 1);
        QVERIFY(credentials.ready());
        QCOMPARE(credentials.user(), user);
        QVERIFY(credentials.clientSslKey().isNull());
    }
};

QTEST_GUILESS_MAIN(TestHttpCredentials)
#include "test_httpcredentials.moc"
