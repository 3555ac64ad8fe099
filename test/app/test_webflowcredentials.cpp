#include "creds/webflowcredentials.h"

#include "account/account.h"
#include "creds/keychainchunk.h"

#include "keyring.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

const QString accountUrl = QStringLiteral("https://cloud.example.org/vantory");
const QString accountId = QStringLiteral("3");

AccountPtr makeAccount(const QString &user = {}, const QString &url = accountUrl)
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setId(accountId);
    if (!user.isEmpty()) {
        account->setCredentialSettings({ { QStringLiteral("webflow_user"), user } });
    }
    return account;
}

QString currentKey(const QString &name)
{
    return name + QLatin1Char(':') + accountUrl + QStringLiteral("/:") + accountId;
}

QString olderKey(const QString &name)
{
    return name + QLatin1Char(':') + accountUrl + QLatin1Char('/');
}

bool writeEntry(const QString &key, const QByteArray &value)
{
    return (new KeychainChunk::WriteJob(key, value))->exec();
}

// The entry's value; "<none>" when the keychain has no such entry.
QByteArray entry(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->exec();
    return job->error() == QKeychain::EntryNotFound ? QByteArrayLiteral("<none>") : job->binaryData();
}

struct ClientCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> caCertificates;
};

// A client certificate with its key and eleven CA certificates, made at test time.
ClientCertificate makeClientCertificate()
{
    static const char script[] = R"py(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
now = datetime.datetime.now(datetime.timezone.utc)
def make(name):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    return key, cert.public_bytes(serialization.Encoding.PEM).decode()
key, cert = make("client")
sys.stdout.write(cert)
sys.stdout.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                   serialization.NoEncryption()).decode())
for i in range(11):
    sys.stdout.write(make("ca-%d" % i)[1])
)py";
    QProcess python;
    python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script) });
    if (!python.waitForFinished(TestUtils::scaledMs(60000)) || python.exitCode() != 0) {
        return ClientCertificate();
    }
    const QByteArray out = python.readAllStandardOutput();
    auto certificates = QSslCertificate::fromData(out, QSsl::Pem);
    const auto keyStart = out.indexOf("-----BEGIN EC PRIVATE KEY-----");
    const auto keyEnd = out.indexOf("-----END EC PRIVATE KEY-----");
    if (certificates.size() != 12 || keyStart < 0 || keyEnd < 0) {
        return ClientCertificate();
    }
    const QSslKey key(out.mid(keyStart, keyEnd - keyStart + 28), QSsl::Ec);
    const auto client = certificates.takeFirst();
    return { client, key, certificates };
}

QNetworkReply *send(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &verb = "GET")
{
    auto reply = manager->sendCustomRequest(request, verb);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) {
        finished.wait(TestUtils::scaledMs(30000));
    }
    return reply;
}

} // namespace

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString home = TestUtils::keyringHome().isEmpty() ? _home.path() : TestUtils::keyringHome();
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
    }

    // Everything the credentials hold goes to the keychain one entry after the other, at most
    // ten CA certificates, and comes back into new credentials; forgetting keeps the
    // certificate material unless the account is being wiped.
    void testPersistFetchForget()
    {
        if (!TestUtils::runInKeyring("testPersistFetchForget")) {
            return;
        }
        const auto client = makeClientCertificate();
        QVERIFY(!client.key.isNull());
        QCOMPARE(client.caCertificates.size(), 11);

        auto account = makeAccount();
        auto credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app password"),
            client.certificate, client.key, client.caCertificates);
        account->setCredentials(credentials);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.webflow"));
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(log.count(QStringLiteral("Maximum client CA cert count exceeded while writing slot")), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        QCOMPARE(entry(currentKey(QStringLiteral("alice"))), QByteArray("app password"));
        QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCertificatePEM"))), client.certificate.toPem());
        QCOMPARE(QSslKey(entry(currentKey(QStringLiteral("alice_clientKeyPEM"))), QSsl::Ec), client.key);
        for (int n = 0; n < 10; ++n) {
            QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCaCertificatePEM") + QString::number(n))),
                client.caCertificates.at(n).toPem());
        }
        QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCaCertificatePEM10"))), QByteArray("<none>"));

        // Read back by credentials that know only the user.
        auto again = makeAccount(QStringLiteral("alice"));
        auto fetchedCredentials = new WebFlowCredentials;
        again->setCredentials(fetchedCredentials);
        QSignalSpy fetched(fetchedCredentials, &AbstractCredentials::fetched);
        QSignalSpy rewritten(fetchedCredentials, &AbstractCredentials::credentialsPersisted);
        fetchedCredentials->fetchFromKeychain();
        QVERIFY(rewritten.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(fetched.size(), 1);
        QVERIFY(fetchedCredentials->ready());
        QCOMPARE(fetchedCredentials->user(), QStringLiteral("alice"));
        QCOMPARE(fetchedCredentials->password(), QStringLiteral("app password"));
        QCOMPARE(fetchedCredentials->clientSslCertificate(), client.certificate);
        QCOMPARE(fetchedCredentials->clientSslKey(), client.key);
        QCOMPARE(fetchedCredentials->clientSslCaCertificates(), client.caCertificates.mid(0, 10));
        QCOMPARE(log.count(QStringLiteral("Unable to read client CA cert slot")), 0);

        // Without a wipe only the password goes.
        fetchedCredentials->forgetSensitiveData();
        QVERIFY(!fetchedCredentials->ready());
        QVERIFY(fetchedCredentials->password().isEmpty());
        TWC_TRY_COMPARE(entry(currentKey(QStringLiteral("alice"))), QByteArray("<none>"));
        QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCertificatePEM"))), client.certificate.toPem());
        QVERIFY(entry(currentKey(QStringLiteral("alice_clientKeyPEM"))) != "<none>");
        QVERIFY(entry(currentKey(QStringLiteral("alice_clientCaCertificatePEM9"))) != "<none>");

        // A wipe takes the certificate material too.
        again->setRemoteWipeRequested();
        fetchedCredentials->forgetSensitiveData();
        TWC_TRY_COMPARE(entry(currentKey(QStringLiteral("alice_clientCaCertificatePEM9"))), QByteArray("<none>"));
        QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCertificatePEM"))), QByteArray("<none>"));
        QCOMPARE(entry(currentKey(QStringLiteral("alice_clientKeyPEM"))), QByteArray("<none>"));
        for (int n = 0; n < 10; ++n) {
            QCOMPARE(entry(currentKey(QStringLiteral("alice_clientCaCertificatePEM") + QString::number(n))),
                QByteArray("<none>"));
        }
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(QStringLiteral("app password")), qPrintable(message));
        }
    }

    void testFetchPassword_data()
    {
        QTest::addColumn<QString>("storedUnder"); // "current", "older" or "nowhere"
        QTest::newRow("current key") << QStringLiteral("current");
        QTest::newRow("older key form, moved") << QStringLiteral("older");
        QTest::newRow("nowhere") << QStringLiteral("nowhere");
    }

    void testFetchPassword()
    {
        QFETCH(QString, storedUnder);
        if (!TestUtils::runInKeyring((QByteArray("testFetchPassword:") + QTest::currentDataTag()).constData())) {
            return;
        }
        const QString user = QStringLiteral("bob");
        if (storedUnder == QLatin1String("current")) {
            QVERIFY(writeEntry(currentKey(user), "secret"));
        } else if (storedUnder == QLatin1String("older")) {
            QVERIFY(writeEntry(olderKey(user), "secret"));
        }
        const bool stored = storedUnder != QLatin1String("nowhere");

        auto account = makeAccount(user);
        auto credentials = new WebFlowCredentials;
        account->setCredentials(credentials);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.webflow"));
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(credentials->ready(), stored);
        QCOMPARE(credentials->password(), stored ? QStringLiteral("secret") : QString());
        // Slot 0 of the CA certificates is missing, which is worth a line once per key form.
        QVERIFY(log.contains(QStringLiteral("Unable to read client CA cert slot 0")));

        if (storedUnder == QLatin1String("older")) {
            TWC_TRY_COMPARE(log.count(QStringLiteral("Migrated old keychain entries")), 1);
            TWC_TRY_COMPARE(entry(olderKey(user)), QByteArray("<none>"));
        }
        if (stored) {
            TWC_TRY_VERIFY(persisted.size() >= 1);
            QCOMPARE(entry(currentKey(user)), QByteArray("secret"));
        } else {
            // Credentials that found nothing never write an empty password over one stored
            // meanwhile (the exit's save persists every account's credentials).
            QVERIFY(writeEntry(currentKey(user), "stored later"));
            credentials->persist();
            TWC_TRY_COMPARE(persisted.size(), 1);
            QCOMPARE(entry(currentKey(user)), QByteArray("stored later"));
        }
        TestUtils::waitPastTimer(100);
        QCOMPARE(fetched.size(), 1);
    }

    // Authorization and client certificate go to the account's own origin only, and never
    // on requests marked as credential-free.
    void testRequests()
    {
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        auto account = makeAccount({}, server.url().toString());
        account->setCredentials(new WebFlowCredentials(server.user(), server.password()));
        auto manager = account->networkAccessManager();

        const QUrl own = server.url().resolved(QUrl(QStringLiteral("/status.php")));
        QUrl other = own;
        other.setHost(QStringLiteral("localhost"));
        QNetworkRequest marked(own);
        marked.setAttribute(QNetworkRequest::User, true);

        send(manager, QNetworkRequest(own))->deleteLater();
        send(manager, marked)->deleteLater();
        send(manager, QNetworkRequest(other))->deleteLater();
        const auto requests = server.recordedRequests("GET", QStringLiteral("/status.php"));
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).header("Authorization"), server.authorizationHeader());
        QVERIFY(!requests.at(1).hasHeader("Authorization"));
        QVERIFY(!requests.at(2).hasHeader("Authorization"));

        // A refused password answers the challenge once, then the credentials are invalid.
        auto refused = makeAccount({}, server.url().toString());
        auto wrong = new WebFlowCredentials(server.user(), QStringLiteral("wrong"));
        refused->setCredentials(wrong);
        auto reply = send(refused->networkAccessManager(), QNetworkRequest(server.davUrl()), "PROPFIND");
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QVERIFY(!wrong->stillValid(reply));
        reply->deleteLater();
        QVERIFY(server.injectStatus("GET", QStringLiteral("/status.php"), 500));
        reply = send(refused->networkAccessManager(), QNetworkRequest(own));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(wrong->stillValid(reply));
        reply->deleteLater();

        // Without a password nothing is added.
        QVERIFY(server.clearRecordedRequests());
        auto empty = makeAccount({}, server.url().toString());
        empty->setCredentials(new WebFlowCredentials(server.user(), QString()));
        send(empty->networkAccessManager(), QNetworkRequest(own))->deleteLater();
        QCOMPARE(server.recordedRequests("GET", QStringLiteral("/status.php")).size(), 1);
        QVERIFY(!server.recordedRequests("GET", QStringLiteral("/status.php")).first().hasHeader("Authorization"));
    }
};

QTEST_GUILESS_MAIN(TestWebFlowCredentials)
#include "test_webflowcredentials.moc"
