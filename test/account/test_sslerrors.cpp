/*
 * Tests how the account handles TLS certificate errors from an HTTPS test server whose certificate
 * it does not trust. ScriptedHandler stands in for the user's dialog and is driven by a
 * HandlerScript that the test shares with it, configuring the answers and reading back the calls,
 * the questions and the last errors. Requests go through sendRawRequest or SimpleNetworkJob after
 * clearQNAMCache, so each one makes a new connection and meets the handshake errors again. The
 * tests cover refusals remembered until reset, approvals stored and signalled with
 * wantsAccountSaved, a slow decision with a short time-out, other origins, partly refused errors,
 * the SSL configuration and replacing the handler.
 */
#include "networkfixture.h"
#include "network/abstractnetworkjob.h"
#include "account/account.h"
#include "logcapture.h"
#include "network/simplenetworkjob.h"
#include "testserver.h"
#include "waiting.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TWC;

namespace {

// Another self-signed certificate than the server's, for errors about a second certificate.
const char otherCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIBgjCCASegAwIBAgIUbTGvkFsPHEW5gZV+W/X8dWWSZc4wCgYIKoZIzj0EAwIw
FTETMBEGA1UEAwwKb3RoZXIudGVzdDAgFw0yNjEyMTMxNDMwNTJaGA8yMTI2MTEx
OTE0MzA1MlowFTETMBEGA1UEAwwKb3RoZXIudGVzdDBZMBMGByqGSM49AgEGCCqG
SM49AwEHA0IABMeH9D4Ien5JNcNBgIxNmU93B0H+sLkwCFLUiT6zQbP0T0qNRhQM
UXhNAwJQ02bbJPUv+x8617eUowc9nLRzRKajUzBRMB0GA1UdDgQWBBSERXhpH2IF
FCGxEiyzsQb56rCuRzAfBgNVHSMEGDAWgBSERXhpH2IFFCGxEiyzsQb56rCuRzAP
BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0kAMEYCIQCSP8sE54uhW7fCZHJe
Gqy3SPqe9mxuqvhARE4tMP7+NAIhAJqFyZCVqEfYuy2/FP8ox09Z/bzPmWn5gbQg
CD+0wNMA
-----END CERTIFICATE-----
)";

// What the client program's dialog does, reduced to a script: the answer, whether the
// peer's certificate is approved for good, and whether certificates approved earlier are
// accepted without a question (as the dialog looks them up in the account).
struct HandlerScript
{
    // Returned as the user's decision whenever a question is asked.
    bool answer = false;
    // When set, the peer certificate is handed back for the account to store as approved.
    bool approvePeer = false;
    bool acceptApprovedSilently = false;
    int waitMs = 0; // a user who takes time, in a nested event loop
    int questions = 0; // times the user was asked
    // Counts every call, silent acceptances included, so calls minus questions gives the number of
    // silent acceptances.
    int calls = 0;
    QList<QSslError> lastErrors;
};

// Holds the script through a shared pointer, so the test can keep reading it after the account has
// taken the handler.
class ScriptedHandler : public AbstractSslErrorHandler
{
public:
    explicit ScriptedHandler(std::shared_ptr<HandlerScript> script)
        : _script(std::move(script))
    {
    }

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override
    {
        // Counted and recorded before any decision, so a silent acceptance still shows up in calls
        // and lastErrors.
        ++_script->calls;
        _script->lastErrors = errors;
        if (_script->acceptApprovedSilently) {
            const auto approved = account->approvedCerts();
            // Silent only when every error's certificate is already approved; a single unknown one
            // leads to a question.
            const bool allKnown = std::all_of(errors.cbegin(), errors.cend(),
                [&approved](const QSslError &error) { return approved.contains(error.certificate()); });
            if (allKnown) {
                return true;
            }
        }
        ++_script->questions;
        if (_script->waitMs > 0) {
            QEventLoop loop;
            QTimer::singleShot(_script->waitMs, &loop, &QEventLoop::quit);
            // Blocks inside handleErrors while a nested loop runs, as a dialog would;
            // testTimeoutPausedWhileTheUserDecides relies on this.
            loop.exec();
        }
        if (_script->approvePeer) {
            *certs = { conf.peerCertificate() };
        }
        // Returning true lets the handshake go on; false makes the reply fail.
        return _script->answer;
    }

private:
    std::shared_ptr<HandlerScript> _script;
};

} // namespace

class TestSslErrors : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;

    // An account on the TLS server that does not trust its certificate.
    AccountPtr makeUntrustingAccount(const std::shared_ptr<HandlerScript> &script = {})
    {
        // No CA certificates are configured, so the server's self-signed certificate raises
        // errors, and without a script the account has no handler at all.
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setDavUser(_server->user());
        account->setCredentials(new NetworkFixture::PasswordCredentials(_server->user(), _server->password()));
        if (script) {
            account->setSslErrorHandler(new ScriptedHandler(script));
        }
        return account;
    }

    // Sends a GET of status.php on a fresh connection and waits for its end.
    static QNetworkReply::NetworkError fetchStatus(const AccountPtr &account)
    {
        account->clearQNAMCache();
        QUrl url = account->url();
        url.setPath(QStringLiteral("/status.php"));
        // The unique_ptr deletes the reply when this function returns.
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(TestUtils::scaledMs(15000))) {
            // A distinct result, so a hang does not look like a handshake failure.
            return QNetworkReply::TimeoutError;
        }
        return reply->error();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestUtils::TestServer>(QStringList { QStringLiteral("alice") },
            TestUtils::TestServer::Scheme::Https);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        QVERIFY(!_server->certificate().isNull());
        // The other certificate must parse into exactly one certificate.
        QCOMPARE(QSslCertificate::fromData(otherCertificatePem).size(), 1);
    }

    void testWithoutHandlerTheReplyFails()
    {
        auto account = makeUntrustingAccount();
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        // With no handler set, the reply fails and the account logs it.
        QCOMPARE(fetchStatus(account), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(log.count(QStringLiteral("called without valid SSL error handler for account")), 1);
    }

    void testRefusedCertificateIsNotAskedAgain()
    {
        auto script = std::make_shared<HandlerScript>();
        auto account = makeUntrustingAccount(script);

        // The script's default answer is a refusal.
        QCOMPARE(fetchStatus(account), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(script->questions, 1);
        QVERIFY(!script->lastErrors.isEmpty());
        for (const auto &error : std::as_const(script->lastErrors)) {
            QCOMPARE(error.certificate(), _server->certificate());
        }

        // Refused for good: the next reply fails without a question.
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
            QCOMPARE(fetchStatus(account), QNetworkReply::SslHandshakeFailedError);
            // Still one call: the refused certificate is turned down before the handler is
            // reached.
            QCOMPARE(script->calls, 1);
            QCOMPARE(log.count(QStringLiteral("Certs not trusted by user decision, returning.")), 1);
        }

        // Until the list is reset; this time the user agrees once, without remembering.
        account->resetRejectedCertificates();
        script->answer = true;
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        QCOMPARE(script->questions, 2);
        // Agreed without approvePeer, so nothing is stored and no save is requested.
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(saved.size(), 0);
    }

    void testApprovedCertificateIsRemembered()
    {
        auto script = std::make_shared<HandlerScript>();
        script->answer = true;
        script->approvePeer = true;
        script->acceptApprovedSilently = true;
        auto account = makeUntrustingAccount(script);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        QCOMPARE(script->questions, 1);
        // The approved server certificate is stored and the account asks once to be saved.
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> { _server->certificate() });
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().value<AccountPtr>(), account);

        // Later connections pass without a question and without saving again.
        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        // One call per new connection; the second and third were accepted silently from the
        // approved list.
        QCOMPARE(script->calls, 3); // each new connection met the errors again
        QCOMPARE(script->questions, 1);
        QCOMPARE(account->approvedCerts().size(), 1);
        QCOMPARE(saved.size(), 1);

        // A restored account (approved list from the settings) is not asked either.
        auto restoredScript = std::make_shared<HandlerScript>();
        restoredScript->acceptApprovedSilently = true;
        auto restored = makeUntrustingAccount(restoredScript);
        // A second account that is given the approved list is never asked.
        restored->setApprovedCerts(account->approvedCerts());
        QCOMPARE(fetchStatus(restored), QNetworkReply::NoError);
        QCOMPARE(restoredScript->questions, 0);
    }

    // The user may take longer than the request's time-out to decide.
    void testTimeoutPausedWhileTheUserDecides()
    {
        auto script = std::make_shared<HandlerScript>();
        script->answer = true;
        // The user takes 1500 ms against a 500 ms time-out, so the job only succeeds if the
        // time-out waits for the decision.
        script->waitMs = 1500;
        auto account = makeUntrustingAccount(script);
        account->clearQNAMCache();

        QUrl url = account->url();
        url.setPath(QStringLiteral("/status.php"));
        auto job = new SimpleNetworkJob(account);
        job->setTimeout(500);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", url);
        QVERIFY(finished.wait(TestUtils::scaledMs(15000)));
        auto reply = finished.first().first().value<QNetworkReply *>();
        QCOMPARE(script->questions, 1);
        QVERIFY(!job->timedOut());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
    }

    // Only when every certificate was refused is the question skipped.
    // The user is asked about the account's own server only: a TLS error of another host or
    // port fails without a question, and nothing of it is approved or refused for the account.
    void testOtherOriginFailsWithoutAsking()
    {
        TestUtils::TestServer other(QStringList { QStringLiteral("alice") }, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(other.isRunning(), qPrintable(other.errorString()));
        // Same host as the account's server; only the port differs.
        QCOMPARE(other.url().host(), _server->url().host());

        auto script = std::make_shared<HandlerScript>();
        script->answer = true;
        script->approvePeer = true;
        auto account = makeUntrustingAccount(script);

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        account->clearQNAMCache();
        QUrl url = other.url();
        url.setPath(QStringLiteral("/status.php"));
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        // The handler is never called for the other server.
        QCOMPARE(script->calls, 0);
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Not the account's own server, not asking")), 1);

        // The account's own server is still asked about.
        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        // The first call on the account's own server asks and stores its certificate.
        QCOMPARE(script->calls, 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate> { _server->certificate() });
    }

    void testPartlyRejectedErrorsStillAsk()
    {
        auto script = std::make_shared<HandlerScript>();
        auto account = makeUntrustingAccount(script);
        // Refuses the server's certificate, which puts it on the account's rejected list.
        QCOMPARE(fetchStatus(account), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(script->calls, 1);

        const auto other = QSslCertificate::fromData(otherCertificatePem).first();
        QUrl url = account->url();
        url.setPath(QStringLiteral("/status.php"));
        // The reply serves only as the handle passed to slotHandleSslErrors, which the test calls
        // directly.
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url));
        const QList<QSslError> errors { QSslError(QSslError::SelfSignedCertificate, _server->certificate()),
            QSslError(QSslError::SelfSignedCertificate, other) };
        // One certificate is refused and the other is new, so the handler is still asked and sees
        // both errors.
        account->slotHandleSslErrors(reply.get(), errors);
        QCOMPARE(script->calls, 2);
        QCOMPARE(script->lastErrors, errors);

        // Both refused now: the same pair is not asked about again.
        account->slotHandleSslErrors(reply.get(), errors);
        // The second refusal covered the other certificate too, so now the handler is not called
        // at all.
        QCOMPARE(script->calls, 2);
        // Aborts the still-running request before the unique_ptr deletes the reply.
        reply->abort();
    }

    void testSslConfiguration()
    {
        auto account = Account::create();
        const auto first = account->getOrCreateSslConfig();
        const auto second = account->getOrCreateSslConfig();
        // Repeated calls give the same configuration, with no session option disabled.
        QCOMPARE(first, second);
        QVERIFY(!first.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!first.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!first.testSslOption(QSsl::SslOptionDisableSessionPersistence));

        auto stored = QSslConfiguration::defaultConfiguration();
        stored.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
        stored.setCaCertificates({ _server->certificate() });
        account->setSslConfiguration(stored);
        // A configuration that was set is returned as given, options and CA certificates included.
        QCOMPARE(account->getOrCreateSslConfig(), stored);
        QVERIFY(account->getOrCreateSslConfig().testSslOption(QSsl::SslOptionDisableSessionTickets));
    }

    void testTrustFlagAndHandlerReplacement()
    {
        auto account = Account::create();
        // Certificates are not trusted until this is set.
        QVERIFY(!account->trustCertificates());
        account->setTrustCertificates(true);
        QVERIFY(account->trustCertificates());

        // A replaced handler is deleted.
        struct Tracked : AbstractSslErrorHandler
        {
            // Points at a flag owned by the test, so the deletion can still be seen after the
            // object is gone.
            bool *deleted;
            explicit Tracked(bool *flag)
                : deleted(flag)
            {
            }
            ~Tracked() override { *deleted = true; }
            bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
            {
                return false;
            }
        };
        bool firstDeleted = false;
        bool secondDeleted = false;
        account->setSslErrorHandler(new Tracked(&firstDeleted));
        account->setSslErrorHandler(new Tracked(&secondDeleted));
        // Setting a second handler deleted the first.
        QVERIFY(firstDeleted);
        QVERIFY(!secondDeleted);
        account.reset();
        // Dropping the test's reference to the account deletes the handler it still holds.
        QVERIFY(secondDeleted);
    }
};

// Supplies a main() with a QCoreApplication; the .moc include is needed for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestSslErrors)
#include "test_sslerrors.moc"
