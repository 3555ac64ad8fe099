/*
 * Checks which requests carry an account's secrets: Basic authorization, the client certificate
 * and cookies. Each test sends either through the account (sendRawRequest, sendRequest) or
 * straight through its access manager. It then reads what the two test servers recorded and the
 * SSL configuration on each reply's request. _server is the account's own origin and _other a
 * foreign one. init resets both and builds a fresh account with password and certificate bundle,
 * so each test starts from empty recordings; initTestCase must run first to set up configuration
 * and the keychain recorder and to check that both servers run.
 */
#include "credsfixture.h"
#include "logcapture.h"
#include "network/simplenetworkjob.h"
#include "testserver.h"
#include "utility.h"
#include "waiting.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace TWC;
using namespace CredsFixture;
using TestUtils::TestServer;

namespace {


// Waits for the reply and hands it back (owned by the caller).
std::unique_ptr<QNetworkReply> finished(QNetworkReply *reply)
{
    // Ownership is taken before waiting, so the reply is freed even when a QVERIFY in the caller
    // returns early; reply must not be null.
    std::unique_ptr<QNetworkReply> owned(reply);
    // A reply that has already finished would never emit finished again, so the spy is set up only
    // for one still running. The wait's result is ignored: a timeout shows up later in the
    // caller's checks on error or status.
    if (!reply->isFinished()) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(TestUtils::scaledMs(15000));
    }
    return owned;
}

// Reads the request as the reply holds it, so this tells whether the access manager attached a
// certificate and key, not what the test asked for. Both must be set: a certificate without its
// key counts as none.
bool hasClientCertificate(const QNetworkReply &reply)
{
    const auto config = reply.request().sslConfiguration();
    return !config.localCertificate().isNull() && !config.privateKey().isNull();
}

} // namespace

class TestCredentialsOrigin : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<TestServer> _other;
    AccountPtr _account;
    std::unique_ptr<KeychainRecorder> _keychain;

    // Builds a URL on _server's base, the account's own origin; foreign does the same on _other.
    QUrl own(const QString &path) const { return Utility::concatUrlPath(_server->url(), path); }
    QUrl foreign(const QString &path) const { return Utility::concatUrlPath(_other->url(), path); }

    // Account with id 1 and the server's user as DAV user; per testCredentialsGone the account
    // takes ownership of the credentials, so each caller passes a fresh new TestCredentials.
    AccountPtr makeServerAccount(TestCredentials *credentials)
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setId(QStringLiteral("1"));
        account->setDavUser(_server->user());
        account->setCredentials(credentials);
        return account;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpConfiguration(_home));
        // Nothing here may reach a keychain.
        _keychain = std::make_unique<KeychainRecorder>();
        _server = std::make_unique<TestServer>();
        _other = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        QVERIFY2(_other->isRunning(), qPrintable(_other->errorString()));
        // init builds every account with this bundle, so an empty one would leave each certificate
        // check without meaning.
        QVERIFY(!clientCertificate().bundle.isEmpty());
    }

    void init()
    {
        // Recordings from the previous test must be gone, so that recordedRequests().value(0) in
        // each test means that test's first request.
        QVERIFY(_server->reset());
        QVERIFY(_other->reset());
        const auto &cert = clientCertificate();
        _account = makeServerAccount(
            new TestCredentials(_server->user(), _server->password(), cert.bundle, cert.bundlePassword));
    }

    void cleanupTestCase()
    {
        // The account is released before the keychain recorder, so anything it does while being
        // torn down still meets the recorder.
        _account.reset();
        _keychain.reset();
    }

    // The account's Basic authorization and client certificate go to its own scheme, host and
    // port, and to nothing else, whichever way a request is sent.
    void testSecretsStayWithTheAccountsOrigin()
    {
        auto ownReply = finished(_account->sendRawRequest("GET", own(QStringLiteral("/status.php"))));
        QCOMPARE(ownReply->error(), QNetworkReply::NoError);
        QVERIFY(hasClientCertificate(*ownReply));
        // value(0) yields an empty record when nothing arrived, so a missing request fails this
        // comparison instead of crashing.
        QCOMPARE(_server->recordedRequests().value(0).header("Authorization"), _server->authorizationHeader());

        // Straight through the access manager, past the account's own marking.
        auto direct = finished(_account->networkAccessManager()->get(QNetworkRequest(foreign(QStringLiteral("/status.php")))));
        QCOMPARE(direct->error(), QNetworkReply::NoError);
        // The direct GET goes to _other and must succeed, but without the certificate the own
        // origin got.
        QVERIFY(!hasClientCertificate(*direct));
        // The same port under another host name is another origin too.
        QUrl otherHost = own(QStringLiteral("/status.php"));
        // Only the host name changes; scheme, port and path stay those of the own server, so a
        // match on port alone would let secrets through here.
        otherHost.setHost(QStringLiteral("localhost"));
        auto renamed = finished(_account->networkAccessManager()->get(QNetworkRequest(otherHost)));
        QCOMPARE(renamed->error(), QNetworkReply::NoError);
        QVERIFY(!hasClientCertificate(*renamed));
        // Just two requests reach _server: the authorized one above and this renamed one. The
        // direct GET went to _other.
        QCOMPARE(_server->recordedRequests().size(), 2);
        QVERIFY(!_server->recordedRequests().value(1).hasHeader("Authorization"));

        // Through the account, and through a redirect of a job.
        auto raw = finished(_account->sendRawRequest("GET", foreign(QStringLiteral("/index.php/204"))));
        // The account's own send path to a foreign URL still gets the answer it asked for, yet no
        // certificate.
        QCOMPARE(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        QVERIFY(!hasClientCertificate(*raw));
        // The own server answers /away with a 302 to _other, so the job follows the redirect
        // across origins; what reaches _other is checked below.
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/away"), 302, foreign(QStringLiteral("/status.php")).toEncoded()));
        auto job = _account->sendRequest("GET", own(QStringLiteral("/away")));
        QSignalSpy jobDone(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(jobDone.wait(TestUtils::scaledMs(15000)));

        const auto arrived = _other->recordedRequests();
        // _other receives the direct GET, the raw request and the redirect target, in that order,
        // so index 2 is the redirected one.
        QCOMPARE(arrived.size(), 3);
        QCOMPARE(arrived.value(2).path, QStringLiteral("/status.php"));
        for (const auto &request : arrived) {
            QVERIFY2(!request.hasHeader("Authorization"), qPrintable(request.path));
            // Cookies the own server may have set must not follow either.
            QVERIFY(!request.hasHeader("Cookie"));
        }
    }

    // A request marked as credential-free (the login-method probes) carries no authorization,
    // but still the client certificate when it goes to the account's own origin.
    void testMarkedRequests()
    {
        QNetworkRequest request;
        // The same request object serves as template for both sends; only its URL changes below,
        // so the foreign request carries the mark too.
        request.setAttribute(QNetworkRequest::User, true);
        auto ownReply = finished(_account->sendRawRequest("GET", own(QStringLiteral("/status.php")), request));
        QVERIFY(hasClientCertificate(*ownReply));
        QVERIFY(!_server->recordedRequests().value(0).hasHeader("Authorization"));

        request.setUrl(foreign(QStringLiteral("/status.php")));
        auto foreignReply = finished(_account->networkAccessManager()->get(request));
        QVERIFY(!hasClientCertificate(*foreignReply));
        QVERIFY(!_other->recordedRequests().value(0).hasHeader("Authorization"));
    }

    // Without a password the user information of the URL is sent, still to the own origin only.
    void testUserInfoOfTheUrl()
    {
        // The credentials name a user but have an empty password, so the only password on hand is
        // the URL's.
        auto account = makeServerAccount(new TestCredentials(_server->user(), QString()));
        QUrl url = own(QStringLiteral("/remote.php/dav/files/alice/"));
        url.setUserName(_server->user());
        url.setPassword(_server->password());
        auto reply = finished(account->sendRawRequest("PROPFIND", url));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 207);
        QCOMPARE(_server->recordedRequests().value(0).header("Authorization"), _server->authorizationHeader());
        // The server records the user it authenticated, which shows the header came from the URL's
        // user and password.
        QCOMPARE(_server->recordedRequests().value(0).user, _server->user());

        QUrl away = foreign(QStringLiteral("/status.php"));
        away.setUserName(QStringLiteral("u"));
        away.setPassword(QStringLiteral("p"));
        // The reply is dropped at once; only what _other recorded matters.
        finished(account->networkAccessManager()->get(QNetworkRequest(away)));
        QVERIFY(!_other->recordedRequests().value(0).hasHeader("Authorization"));
    }

    // The access manager outlives its credentials only as a plain one.
    void testCredentialsGone()
    {
        auto credentials = std::make_unique<TestCredentials>(_server->user(), _server->password(),
            clientCertificate().bundle, clientCertificate().bundlePassword);
        auto account = Account::create();
        account->setUrl(_server->url());
        // Bound by hand so that the account does not own them.
        credentials->setAccount(account.data());
        // The manager is owned here and outlives the credentials, which are reset below.
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());

        auto before = finished(manager->get(QNetworkRequest(own(QStringLiteral("/status.php")))));
        QVERIFY(hasClientCertificate(*before));
        // From here the manager has no credentials to consult: the next request still goes out,
        // only without certificate and Authorization.
        credentials.reset();
        auto after = finished(manager->get(QNetworkRequest(own(QStringLiteral("/status.php")))));
        QVERIFY(!hasClientCertificate(*after));
        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.value(0).header("Authorization"), _server->authorizationHeader());
        QVERIFY(!requests.value(1).hasHeader("Authorization"));
    }

    // A refused login is seen as such, and the reply is marked when the credentials were ready.
    void testRefusedLogin()
    {
        // Wrong password, so the server refuses the PROPFIND with 401.
        auto account = makeServerAccount(new TestCredentials(_server->user(), QStringLiteral("wrong")));
        auto credentials = account->credentials();
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.http"));
        auto refused = finished(account->sendRawRequest("PROPFIND", account->davUrl()));
        QCOMPARE(refused->error(), QNetworkReply::AuthenticationRequiredError);
        // The refusal is marked on the reply as this dynamic property; stillValid reads it, as the
        // cancelled replies below show.
        QVERIFY(refused->property("tallowin-authentication-failed").toBool());
        QVERIFY(log.contains(QStringLiteral("Stop request: Authentication failed for ")));
        QVERIFY(!credentials->stillValid(refused.get()));

        auto fine = finished(_account->sendRawRequest("PROPFIND", _account->davUrl()));
        QCOMPARE(fine->error(), QNetworkReply::NoError);
        QVERIFY(_account->credentials()->stillValid(fine.get()));

        // Cancelled: refused only when the authentication had failed before.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 2000, 2));
        std::unique_ptr<QNetworkReply> cancelled(_account->sendRawRequest("GET", own(QStringLiteral("/status.php"))));
        std::unique_ptr<QNetworkReply> cancelledAfterFailure(_account->sendRawRequest("GET", own(QStringLiteral("/status.php"))));
        // Marks this reply as if its authentication had failed before.
        cancelledAfterFailure->setProperty("tallowin-authentication-failed", true);
        // abort finishes the reply at once with OperationCanceledError, so the checks follow
        // without waiting.
        cancelled->abort();
        cancelledAfterFailure->abort();
        QCOMPARE(cancelled->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(_account->credentials()->stillValid(cancelled.get()));
        QVERIFY(!_account->credentials()->stillValid(cancelledAfterFailure.get()));
    }
};

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestCredentialsOrigin)
#include "test_credentialsorigin.moc"
