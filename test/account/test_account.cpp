/*
 * Tests how Account derives names and DAV paths from its URL and user, its public-share-link mode,
 * its change signals, its credential settings, and how it creates, swaps and lends its network
 * access manager and cookie jar. It also tests the rules that decide which verb a raw request uses
 * and whether it carries credentials. Small credential classes stand in for real ones:
 * NamedCredentials supplies a user, and CertificateCredentials hands out a
 * CertificateAccessManager that stamps an Authorization header and a client certificate on
 * requests. makeAccount builds each account, and row structs with default values feed the
 * data-driven tests, so a row spells out only the fields that differ. Requests go to a port where
 * nothing listens, so their replies can be inspected and then aborted without a server.
 */
#include "network/accessmanager.h"
#include "account/account.h"
#include "childprocess.h"
#include "network/cookiejar.h"
#include "creds/dummycredentials.h"
#include "logcapture.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// Credentials of type "http" whose user can be chosen; enough for the account's rules.
class NamedCredentials : public DummyCredentials
{
public:
    // The user goes into the inherited _user field, which the tests later read back through
    // davUser(), userFromCredentials() and user().
    explicit NamedCredentials(const QString &user) { _user = user; }
    // The auth type prefixes the stored credential settings: testCredentialSettings expects "user"
    // to be kept as "http_user".
    QString authType() const override { return QStringLiteral("http"); }
};

// Stands for the password credentials: adds authorization unless the request is marked as
// credential-free, and the client certificate to every request.
class CertificateAccessManager : public AccessManager
{
public:
    // Copied into each manager by CertificateCredentials::createQNAM, then into each request that
    // manager creates.
    QSslCertificate certificate;

protected:
    // Works on a copy because the incoming request is const. What is set here shows up in
    // reply->request(), which the tests inspect. The account marks requests to another origin with
    // a true QNetworkRequest::User attribute, so only unmarked requests get the header.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest req(request);
        if (!req.attribute(QNetworkRequest::User).toBool()) {
            req.setRawHeader("Authorization", "Basic c2VjcmV0");
        }
        auto config = req.sslConfiguration();
        config.setLocalCertificate(certificate);
        req.setSslConfiguration(config);
        return AccessManager::createRequest(op, req, data);
    }
};

// Each createQNAM call returns a new parentless manager carrying the current certificate. The
// account calls it when credentials are set, so the certificate must be assigned before
// setCredentials.
class CertificateCredentials : public DummyCredentials
{
public:
    QSslCertificate certificate;
    QNetworkAccessManager *createQNAM() const override
    {
        auto manager = new CertificateAccessManager;
        manager->certificate = certificate;
        return manager;
    }
};

// An empty davUser leaves the account's own user unset, so davUser() falls back to the
// credentials' user, as testUserFallsBackToCredentials relies on.
AccountPtr makeAccount(const QString &url, const QString &davUser = QString())
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    if (!davUser.isEmpty()) {
        account->setDavUser(davUser);
    }
    return account;
}

// A throw-away self-signed certificate, standing for a client certificate.
const QByteArray testCertificatePem = "-----BEGIN CERTIFICATE-----\n"
                                      "MIIBdTCCARugAwIBAgIUT2BZ6f8EISLgnHnoeCy8fwUxpMUwCgYIKoZIzj0EAwIw\n"
                                      "DzENMAsGA1UEAwwEdGVzdDAgFw0yNjEyMTMxMzQ3MDRaGA8yMTI2MTExOTEzNDcw\n"
                                      "NFowDzENMAsGA1UEAwwEdGVzdDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABCPj\n"
                                      "0Adyr9kJq316pkCVxfCG58qUmbAJGnDF1bFnEdXB18gd7hK8/Mj+XLQ87k2KeT3g\n"
                                      "YLHwE0CJF60MAT2lfPOjUzBRMB0GA1UdDgQWBBSdaItFOqbko70AqA5JyWaGrDkG\n"
                                      "UzAfBgNVHSMEGDAWgBSdaItFOqbko70AqA5JyWaGrDkGUzAPBgNVHRMBAf8EBTAD\n"
                                      "AQH/MAoGCCqGSM49BAMCA0gAMEUCIQDgetJMzazmqtIRpWdE53ka7dREkAHwRYqX\n"
                                      "qTIGZixDUwIgNuCjS1ZaxpSoTvRlWWF/HAjw/loknax0BgfcYwktmnk=\n"
                                      "-----END CERTIFICATE-----\n";

// Nothing listens on port 1: requests made only to look at them fail at once.
const QString unreachable = QStringLiteral("http://127.0.0.1:1");

// The names of Alice's account; a scheme's own port is left out of them.
struct PortNamesRow
{
    // The defaults are the expected names when the port is absent or is the scheme's default; only
    // the "explicit port" row overrides them.
    QString url {};
    QString displayName = QStringLiteral("Alice");
    QString userAtHost = QStringLiteral("alice@cloud.example");
    QString shortcut = QStringLiteral("cloud.example - Alice");
};

// key is the expected keychain key and warning the log text expected alongside it. Rows with a
// warning leave key empty, which is what keychainKey must then return.
struct KeychainKeyRow
{
    QString url {};
    QString user = QStringLiteral("U");
    QString accountId = QStringLiteral("0");
    QString key {};
    QString warning {};
};

// How a raw request reaches the access manager.
struct RawRequestRow
{
    // verb and body go into sendRawRequest. operation and customVerb are the expected results;
    // customVerb stays empty when the verb maps to a standard operation.
    QByteArray verb {};
    QByteArray body {};
    QNetworkAccessManager::Operation operation = QNetworkAccessManager::UnknownOperation;
    QByteArray customVerb {};
};

} // namespace

// QTest::addColumn and QFETCH can only carry types registered with the meta-type system.
Q_DECLARE_METATYPE(PortNamesRow)
Q_DECLARE_METATYPE(KeychainKeyRow)
Q_DECLARE_METATYPE(RawRequestRow)

class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. Test mode also moves AppConfigLocation, and testCookieJarPath
    // compares against that location.
    void initTestCase()
    {
        // Access managers keep a strict-transport-security store on disk.
        QStandardPaths::setTestModeEnabled(true);
    }

    // Only a non-default port is shown, e.g. ":8080" in all three names. Port 443 on https and
    // port 80 on http give the same names as no port.
    void testNamesWithPorts_data()
    {
        QTest::addColumn<PortNamesRow>("row");

        QTest::newRow("explicit port") << PortNamesRow{.url = "https://cloud.example:8080/sub",
            .displayName = "Alice:8080", .userAtHost = "alice@cloud.example:8080",
            .shortcut = "cloud.example:8080 - Alice"};
        QTest::newRow("port 443") << PortNamesRow{.url = "https://cloud.example:443"};
        QTest::newRow("port 80") << PortNamesRow{.url = "http://cloud.example:80"};
        QTest::newRow("no port") << PortNamesRow{.url = "https://cloud.example"};
    }

    // displayName() appends the port to the DAV display name, so "Alice" becomes "Alice:8080" in
    // the first row.
    void testNamesWithPorts()
    {
        QFETCH(PortNamesRow, row);

        auto account = makeAccount(row.url, QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        QCOMPARE(account->displayName(), row.displayName);
        QCOMPARE(account->userIdAtHostWithPort(), row.userAtHost);
        QCOMPARE(account->shortcutName(), row.shortcut);
    }

    // No DAV user is stored, so davUser() and davPath() use the credentials' "carol", e.g.
    // "/remote.php/dav/files/carol/". userIdAtHostWithPort reads only the stored user, hence the
    // empty part before "@".
    void testUserFallsBackToCredentials()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example:8443"));
        account->setCredentials(new NamedCredentials(QStringLiteral("carol")));
        QCOMPARE(account->davUser(), QStringLiteral("carol"));
        QCOMPARE(account->userFromCredentials(), QStringLiteral("carol"));
        // The stored user, not the fallback, names the account at its host.
        QCOMPARE(account->userIdAtHostWithPort(), QStringLiteral("@cloud.example:8443"));
        // Without a display name the pretty name is the DAV user.
        QCOMPARE(account->prettyName(), QStringLiteral("carol"));
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files/carol/"));
    }

    // The server path "/cloud" and the DAV path are joined with one slash, whether or not the base
    // URL ends in "/", and the base URL's query is dropped.
    void testDavUrlJoinsOnce()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example/cloud?x=1"), QStringLiteral("alice"));
        QCOMPARE(account->davPathRoot(), QStringLiteral("/remote.php/dav/files/alice"));
        QCOMPARE(account->davUrl().path(), QStringLiteral("/cloud/remote.php/dav/files/alice/"));
        QVERIFY(!account->davUrl().hasQuery());

        account->setUrl(QUrl(QStringLiteral("https://cloud.example/cloud/")));
        QCOMPARE(account->davUrl().toString(), QStringLiteral("https://cloud.example/cloud/remote.php/dav/files/alice/"));
    }

    // The user-visible host replaces the host only in user-facing links; url() still points at the
    // internal host, and the link keeps the "/cloud" path.
    void testPrivateLinkUsesTheUserVisibleHost()
    {
        auto account = makeAccount(QStringLiteral("https://internal.example/cloud"), QStringLiteral("alice"));
        account->setUserVisibleHost(QStringLiteral("public.example"));
        QCOMPARE(account->url().host(), QStringLiteral("internal.example"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("42").toString(),
            QStringLiteral("https://public.example/cloud/index.php/f/42"));
    }

    // A URL of the form /index.php/s/<token> switches the account to public-share mode. The token
    // becomes the URL's user name and the DAV user, the path is cleared, WebDAV goes through
    // "/public.php/webdav/", and wantsAccountSaved fires once.
    void testPublicShareLink()
    {
        auto account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        const QUrl link(QStringLiteral("https://cloud.example/index.php/s/AbC123"));
        account->setUrl(link);

        QVERIFY(account->isPublicShareLink());
        QCOMPARE(account->publicShareLinkUrl(), link);
        QCOMPARE(account->url().host(), QStringLiteral("cloud.example"));
        QCOMPARE(account->url().path(), QString());
        QCOMPARE(account->url().userName(), QStringLiteral("AbC123"));
        QCOMPARE(account->davUser(), QStringLiteral("AbC123"));
        QCOMPARE(account->davPath(), QStringLiteral("/public.php/webdav/"));
        QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
        QCOMPARE(saved.count(), 1);

        // Once made from a link, the account stays in that mode.
        account->setUrl(QUrl(QStringLiteral("https://other.example/cloud")));
        QVERIFY(account->isPublicShareLink());
        QCOMPARE(account->url().host(), QStringLiteral("other.example"));
        QCOMPARE(account->davPath(), QStringLiteral("/public.php/webdav/"));
    }

    // Setting the DAV user to its current value emits nothing; a real change emits
    // wantsAccountSaved with the account and prettyNameChanged. The display name signals fire on
    // every call, even with the same value, so pretty ends at 1 + 2 = 3 and display at 2.
    void testNameSignals()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"), QStringLiteral("alice"));
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        QSignalSpy display(account.data(), &Account::accountChangedDisplayName);

        account->setDavUser(QStringLiteral("alice"));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(pretty.count(), 0);

        account->setDavUser(QStringLiteral("bob"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).value<AccountPtr>(), account);
        QCOMPARE(pretty.count(), 1);

        account->setDavDisplayName(QStringLiteral("Bob"));
        account->setDavDisplayName(QStringLiteral("Bob"));
        QCOMPARE(display.count(), 2);
        QCOMPARE(pretty.count(), 3);
        QCOMPARE(account->prettyName(), QStringLiteral("Bob"));
    }

    // The elided name must fit 60 pixels in the application font and carry an ellipsis (U+2026); a
    // width of 10000 leaves prettyName() whole.
    void testElidedName()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"), QStringLiteral("a-rather-long-user-name-for-eliding"));
        const QFontMetrics metrics(QGuiApplication::font());
        const QString elided = account->eliedName(60);
        QVERIFY(elided.contains(QChar(0x2026)));
        QVERIFY(metrics.horizontalAdvance(elided) <= 60);
        QCOMPARE(account->eliedName(10000), account->prettyName());
    }

    // A setting made before credentials exist is dropped. Settings loaded under the plain key
    // "user" act as a fallback, and a later write goes to the auth-type-prefixed key "http_user",
    // which then wins over the plain key.
    void testCredentialSettings()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"));
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("ignored")); // no credentials yet
        QVERIFY(account->credentialSettings().isEmpty());

        account->setCredentialSettings({ { QStringLiteral("user"), QStringLiteral("legacy") } });
        account->setCredentials(new NamedCredentials(QStringLiteral("carol")));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("legacy"));

        // The account passes the credentials' answers on.
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        // Records each credentialsFetched argument so the test can check that the account passes
        // on the credentials object itself.
        QList<AbstractCredentials *> fetched;
        connect(account.data(), &Account::credentialsFetched, this, [&fetched](AbstractCredentials *c) { fetched << c; });
        account->setDavUser(QStringLiteral("carol"));
        account->credentials()->askFromUser();
        account->credentials()->fetchFromKeychain();
        // askFromUser and fetchFromKeychain on DummyCredentials emit at once, so the forwarded
        // signals have already arrived when these checks run.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(fetched, QList<AbstractCredentials *>({ account->credentials() }));

        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("carol"));
        QCOMPARE(account->credentialSettings().value(QStringLiteral("http_user")).toString(), QStringLiteral("carol"));
        QCOMPARE(account->credentialSettings().value(QStringLiteral("user")).toString(), QStringLiteral("legacy"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("carol"));
    }

    // Setting credentials creates the access manager. Swapping credentials builds a new manager
    // but moves the cookie jar over, reparenting it, and carries the chosen proxy. firstManager is
    // a shared pointer, so the old manager and its reference to the jar outlive the swap.
    void testCredentialsSwapKeepsCookiesAndChosenProxy()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"));
        QVERIFY(!account->networkAccessManager());
        account->setCredentials(new DummyCredentials);

        auto firstManager = account->sharedNetworkAccessManager();
        auto jar = qobject_cast<CookieJar *>(firstManager->cookieJar());
        QVERIFY(jar);
        QNetworkCookie c("k", "v");
        c.setDomain(QStringLiteral("cloud.example"));
        jar->insertCookie(c);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        firstManager->setProxy(proxy);

        account->setCredentials(new NamedCredentials(QStringLiteral("dave")));
        QVERIFY(account->networkAccessManager() != firstManager.data());
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(jar->parent(), account->networkAccessManager());
        QCOMPARE(account->networkAccessManager()->proxy(), proxy);
        QCOMPARE(account->credentials()->user(), QStringLiteral("dave"));
        // A holder of the old manager keeps it alive.
        QVERIFY(firstManager->cookieJar());

        // resetNetworkAccessManager also keeps whatever proxy the current manager has at that
        // moment, here the SOCKS5 one, and keeps the same jar.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("s"), 1080));
        account->resetNetworkAccessManager();
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);

        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
    }

    // The guest uses the account's jar, but the jar's parent must stay the account's manager. If
    // the guest became the parent, destroying it at the end of the block would delete the jar with
    // it.
    void testLendCookieJar()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"));
        account->setCredentials(new DummyCredentials);
        auto jar = account->networkAccessManager()->cookieJar();

        {
            QNetworkAccessManager guest;
            account->lendCookieJarTo(&guest);
            QCOMPARE(guest.cookieJar(), jar);
            QCOMPARE(jar->parent(), account->networkAccessManager());
        }
        // The guest is gone; the jar still belongs to the account.
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
    }

    // Until credentials are set there is no manager. Clearing the cache or the jar is then a
    // no-op, and lending leaves the guest with its own jar.
    void testCookieCallsBeforeTheAccessManager()
    {
        // The access manager comes with the credentials; calls made before must not crash.
        auto account = makeAccount(QStringLiteral("https://cloud.example"));
        QVERIFY(!account->networkAccessManager());
        account->clearQNAMCache();
        account->clearCookieJar();
        QNetworkAccessManager guest;
        const auto ownJar = guest.cookieJar();
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), ownJar);
        QVERIFY(!account->networkAccessManager());
    }

    // The file name embeds the account id, so id "3" gives "cookies3.db" under the configuration
    // location.
    void testCookieJarPath()
    {
        auto account = makeAccount(QStringLiteral("https://cloud.example"));
        account->setId(QStringLiteral("3"));
        QCOMPARE(account->cookieJarPath(),
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies3.db"));
    }

    // DummyCredentials is always ready and valid and never asks for a retry. createQNAM returns a
    // parentless AccessManager with a CookieJar, so the caller owns it; hence the unique_ptr.
    void testDummyCredentials()
    {
        DummyCredentials credentials;
        QCOMPARE(credentials.authType(), QStringLiteral("dummy"));
        QVERIFY(credentials.ready());
        QVERIFY(credentials.stillValid(nullptr));
        QVERIFY(!credentials.retryIfNeeded(nullptr));

        // fetched() is emitted inside the call: a listener connected afterwards misses it.
        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        QSignalSpy asked(&credentials, &AbstractCredentials::asked);
        credentials.fetchFromKeychain();
        credentials.askFromUser();
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(asked.count(), 1);
        QVERIFY(credentials.wasFetched());

        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(manager.get()));
        QVERIFY(qobject_cast<CookieJar *>(manager->cookieJar()));
        QVERIFY(!manager->parent());
    }

    // A second setAccount is expected to stop the process with that message. The parent run starts
    // this function again in a child process and checks the child's exit and output, so the stop
    // does not end the whole test run.
    void testSetAccountTwiceStops()
    {
        if (!TestUtils::inChildProcess()) {
            const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testSetAccountTwiceStops"), {});
            QVERIFY(result.crashed || result.exitCode != 0);
            QVERIFY(result.output.contains("should only setAccount once"));
            return;
        }
        auto account = Account::create();
        DummyCredentials credentials;
        credentials.setAccount(account.data());
        credentials.setAccount(account.data());
    }

    void testKeychainKey_data()
    {
        QTest::addColumn<KeychainKeyRow>("row");

        QTest::newRow("slash added, account id appended")
            << KeychainKeyRow{.url = "https://c.example", .accountId = "7", .key = "U:https://c.example/:7"};
        QTest::newRow("slash kept, legacy location")
            << KeychainKeyRow{.url = "https://c.example/", .accountId = "", .key = "U:https://c.example/"};
        QTest::newRow("suffixed entry") << KeychainKeyRow{.url = "https://c.example/sub", .user = "U_clientKeyPEM",
            .key = "U_clientKeyPEM:https://c.example/sub/:0"};
        QTest::newRow("empty url") << KeychainKeyRow{.warning = "Empty url in keyChain, error!"};
        QTest::newRow("empty user")
            << KeychainKeyRow{.url = "https://c.example", .user = "", .warning = "Error: User is empty!"};
    }

    void testKeychainKey()
    {
        QFETCH(KeychainKeyRow, row);

        // Captures the credentials logging category so the expected warning can be looked for.
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.credentials"));
        QCOMPARE(AbstractCredentials::keychainKey(row.url, row.user, row.accountId), row.key);
        // The extra fourth argument must not change the key.
        QCOMPARE(AbstractCredentials::keychainKey(row.url, row.user, row.accountId, QStringLiteral("anything")), row.key);
        if (!row.warning.isEmpty()) {
            QVERIFY(capture.contains(row.warning));
        }
    }

    // GET, HEAD and DELETE map to their own operations only without a body, and the match is
    // case-sensitive, so "get" becomes a custom verb. POST with a body and PUT without one still
    // map to their own operations. Any custom operation carries the verb as CustomVerbAttribute.
    void testRawRequestDispatch_data()
    {
        QTest::addColumn<RawRequestRow>("row");

        using Manager = QNetworkAccessManager;
        QTest::newRow("GET") << RawRequestRow{.verb = "GET", .operation = Manager::GetOperation};
        QTest::newRow("GET with a body")
            << RawRequestRow{.verb = "GET", .body = "b", .operation = Manager::CustomOperation, .customVerb = "GET"};
        QTest::newRow("lower-case get")
            << RawRequestRow{.verb = "get", .operation = Manager::CustomOperation, .customVerb = "get"};
        QTest::newRow("HEAD") << RawRequestRow{.verb = "HEAD", .operation = Manager::HeadOperation};
        QTest::newRow("DELETE") << RawRequestRow{.verb = "DELETE", .operation = Manager::DeleteOperation};
        QTest::newRow("DELETE with a body") << RawRequestRow{
            .verb = "DELETE", .body = "b", .operation = Manager::CustomOperation, .customVerb = "DELETE"};
        QTest::newRow("POST") << RawRequestRow{.verb = "POST", .body = "b", .operation = Manager::PostOperation};
        QTest::newRow("PUT") << RawRequestRow{.verb = "PUT", .operation = Manager::PutOperation};
        QTest::newRow("PROPFIND") << RawRequestRow{
            .verb = "PROPFIND", .body = "<x/>", .operation = Manager::CustomOperation, .customVerb = "PROPFIND"};
    }

    // Each row is sent twice, once with the body as bytes and once as a QIODevice. An empty body
    // passes a null device, so both forms must give the same operation. Port 1 makes the requests
    // fail, and each reply is aborted and then freed by its unique_ptr.
    void testRawRequestDispatch()
    {
        QFETCH(RawRequestRow, row);

        auto account = makeAccount(unreachable);
        account->setCredentials(new DummyCredentials);
        for (const bool asDevice : { false, true }) {
            QBuffer buffer(&row.body);
            buffer.open(QIODevice::ReadOnly);
            const QUrl url(unreachable + QStringLiteral("/x"));
            std::unique_ptr<QNetworkReply> reply(asDevice
                    ? account->sendRawRequest(row.verb, url, {}, row.body.isEmpty() ? nullptr : &buffer)
                    : account->sendRawRequest(row.verb, url, {}, row.body));
            QCOMPARE(reply->operation(), row.operation);
            QCOMPARE(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(), row.customVerb);
            reply->abort();
        }
    }

    // The origin is the scheme, the host (compared case-insensitively) and the port, with the
    // scheme's default port filled in; the path does not matter. An empty account URL never
    // matches.
    void testOwnOrigin_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("own");

        QTest::newRow("same") << "https://c.example/cloud" << "https://c.example/other/x" << true;
        QTest::newRow("explicit default port") << "https://c.example" << "https://c.example:443/x" << true;
        QTest::newRow("host case") << "https://c.example" << "https://C.Example/x" << true;
        QTest::newRow("other host") << "https://c.example" << "https://d.example/x" << false;
        QTest::newRow("other port") << "https://c.example" << "https://c.example:8443/x" << false;
        QTest::newRow("other scheme") << "https://c.example" << "http://c.example/x" << false;
        QTest::newRow("no account url") << "" << "https://c.example/x" << false;
    }

    void testOwnOrigin()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, url);
        QFETCH(bool, own);
        QCOMPARE(makeAccount(accountUrl)->isOwnOrigin(QUrl(url)), own);
    }

    void testRequestToAnotherOriginCarriesNoCredentials()
    {
        auto account = makeAccount(unreachable);
        auto credentials = new CertificateCredentials;
        credentials->certificate = QSslCertificate(testCertificatePem);
        QVERIFY(!credentials->certificate.isNull());
        account->setCredentials(credentials);
        QNetworkCookie c("session", "secret");
        c.setDomain(QStringLiteral("127.0.0.1"));
        account->networkAccessManager()->cookieJar()->insertCookie(c);

        QNetworkRequest req;
        // Also a header the caller set itself does not leave the account's origin.
        req.setRawHeader("Authorization", "Basic Y2FsbGVy");

        std::unique_ptr<QNetworkReply> own(account->sendRawRequest("GET", QUrl(unreachable + QStringLiteral("/x")), req));
        QCOMPARE(own->request().rawHeader("Authorization"), QByteArray("Basic c2VjcmV0"));
        QVERIFY(!own->request().sslConfiguration().localCertificate().isNull());
        QVERIFY(own->request().rawHeader("Cookie").contains("secret"));
        own->abort();

        std::unique_ptr<QNetworkReply> other(account->sendRawRequest("GET", QUrl(QStringLiteral("http://127.0.0.2:1/x")), req));
        QVERIFY(!other->request().hasRawHeader("Authorization"));
        QVERIFY(!other->request().hasRawHeader("Cookie"));
        QVERIFY(other->request().attribute(QNetworkRequest::User).toBool());
        QVERIFY(other->request().sslConfiguration().localCertificate().isNull());
        other->abort();
    }
};

// The test class is declared in this .cpp file, so its moc output is included at the end.
QTEST_MAIN(TestAccount)
#include "test_account.moc"
