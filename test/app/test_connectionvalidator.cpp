// One connection check against the loopback test server, per answer the server can give: the
// result, that it is the only one, and where the account's address ends up.

#include "accountfixture.h"
#include "accounts/connectionvalidator.h"
#include "config/theme.h"
#include "encryption/clientsideencryption.h"
#include "keyring.h"
#include "waiting.h"

#include <qt6keychain/keychain.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace TWC;
using namespace AccountFixture;
using namespace std::chrono_literals;
using TestUtils::TestServer;

namespace {

// One row of testFullCheck: what to set up on the server before the check and what the check must
// report. With every field at its default, a row expects Connected, the account at the server root
// and no save request.
struct ValidationRow
{
    QList<TestServer::Fault> faults {};
    QJsonObject statusFields {}; // merged into status.php
    bool termsSigned = true;
    bool passwordRevoked = false;
    QString accountPath {}; // the path of the account's URL
    // Handed to ConnectionValidator::setTimeoutToUse before the check. The default equals the
    // value cleanup() restores, so rows that leave it alone run with the usual time-out.
    std::chrono::milliseconds timeout = 57000ms;
    ConnectionValidator::Status expected = ConnectionValidator::Connected;
    // Empty means the URL keeps accountPath and no save is asked for. Set, even to an empty
    // string, it means the path must equal it and exactly one wantsAccountSaved came.
    std::optional<QString> pathAfter {}; // the account URL's path after the check, when it moved
};

// Builds a fault for `method` on exactly `path` with this status, body and headers, with count set
// to -1. delay() and davError() start from it.
TestServer::Fault answer(const QByteArray &method, const QString &path, int status, const QByteArray &body = {},
    const TestServer::Headers &headers = {})
{
    TestServer::Fault fault;
    fault.method = method;
    fault.path = path;
    fault.match = TestServer::Fault::Match::Exact;
    fault.status = status;
    fault.body = body;
    fault.headers = headers;
    fault.count = -1;
    return fault;
}

// The same exact-path fault with status 0 plus a delay. The time-out rows pair 3000 ms here with a
// 400 ms time-out, so the validator gives up first.
TestServer::Fault delay(const QByteArray &method, const QString &path, int delayMs)
{
    auto fault = answer(method, path, 0);
    fault.delayMs = delayMs;
    return fault;
}

// A PROPFIND fault matched by prefix, so it hits the files path of any user below
// /remote.php/dav/files/. It is flagged as an error carrying `exception`. The 403 rows use it
// beside the unsigned-terms row.
TestServer::Fault davError(int status, const QByteArray &exception)
{
    auto fault = answer("PROPFIND", QStringLiteral("/remote.php/dav/files/"), status);
    fault.match = TestServer::Fault::Match::Prefix;
    fault.error = true;
    fault.exception = exception;
    return fault;
}

// results collects every connectionResult, so a list of one proves the result came exactly once.
// errors keeps only the last error list.
struct Outcome
{
    QList<ConnectionValidator::Status> results;
    QStringList errors;
};

// Runs one check to its end: the validator deletes itself after its result.
Outcome validate(const AccountStatePtr &state, bool full = true)
{
    Outcome outcome;
    // Made with new and not deleted here: the validator removes itself after its result.
    auto validator = new ConnectionValidator(state);
    QObject::connect(validator, &ConnectionValidator::connectionResult,
        [&outcome](ConnectionValidator::Status status, const QStringList &errors) {
            outcome.results.append(status);
            outcome.errors = errors;
        });
    // The QPointer becomes null once the validator is destroyed, which is what the wait below
    // looks for.
    const QPointer<ConnectionValidator> watch(validator);
    // full runs checkServerAndAuth; otherwise only checkAuthentication, the short check.
    if (full) {
        validator->checkServerAndAuth();
    } else {
        validator->checkAuthentication();
    }
    // Waits up to 30 s, scaled, for the validator to disappear. On time-out it only warns, and the
    // returned results then lack the expected entry, so the caller's comparison fails.
    if (!QTest::qWaitFor([&watch] { return watch.isNull(); }, TestUtils::scaledMs(30000))) {
        qWarning("the check did not end");
    }
    return outcome;
}

// True when the keychain has the entry with this suffix for the user of the account's credentials.
bool keychainHolds(const AccountPtr &account, const char *suffix)
{
    return TestUtils::readAccountKeychainEntry(account, account->credentials()->user(), suffix).has_value();
}

} // namespace

// Lets QTest::addColumn<ValidationRow> and QFETCH carry the whole row as one value.
Q_DECLARE_METATYPE(ValidationRow)

class TestConnectionValidator : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    // Filled by startServer together with the server, and kept for the whole test case.
    std::unique_ptr<NoKeychain> _noKeychain;

private slots:
    // One server serves every test function; init() resets it before each one and each row.
    void initTestCase()
    {
        startServer(_server, _noKeychain);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // A failed reset fails the row before any fault is injected, and shows the server's error
    // string.
    void init() { QVERIFY2(_server->reset(), qPrintable(_server->errorString())); }

    // The time-out is set through a static call, and the time-out rows lower it to 400 ms.
    // Restoring it here keeps a failing row from leaving it low for the next one.
    void cleanup() { ConnectionValidator::setTimeoutToUse(57000ms); }

    void cleanupTestCase() { _server.reset(); }

    void testFullCheck_data()
    {
        QTest::addColumn<ValidationRow>("row");

        // Lets a Location name the server's own port under the host name localhost. In the
        // "another host" row only the host then differs.
        const auto port = QByteArray::number(_server->port());
        const QByteArray termsPath = "/ocs/v2.php/apps/terms_of_service/terms";
        const auto json = TestServer::Headers { { "Content-Type", "application/json" } };
        // An answer for status.php with only a Location header and no body.
        const auto moved = [](int status, const QByteArray &location) {
            return answer("GET", QStringLiteral("/status.php"), status, {}, { { "Location", location } });
        };

        // The default row: no fault and no status change, ending Connected.
        QTest::newRow("probe 204") << ValidationRow {};
        // 300, and 308 without a Location, on the probe still end Connected. 301 and 307 with a
        // Location end in StatusRedirect.
        for (const int status : { 300, 308 }) {
            QTest::addRow("probe %d", status) << ValidationRow { .faults = { answer("GET", QStringLiteral("/index.php/204"), status) } };
        }
        for (const int status : { 301, 307 }) {
            QTest::addRow("probe %d", status) << ValidationRow {
                .faults = { answer("GET", QStringLiteral("/index.php/204"), status, {}, { { "Location", "/elsewhere" } }) },
                .expected = ConnectionValidator::StatusRedirect,
            };
        }
        // A 3000 ms delay against a 400 ms time-out, so the check reports Timeout instead of
        // waiting for the probe.
        QTest::newRow("probe beyond the time-out") << ValidationRow {
            .faults = { delay("GET", QStringLiteral("/index.php/204"), 3000) },
            .timeout = 400ms,
            .expected = ConnectionValidator::Timeout,
        };
        QTest::newRow("maintenance true") << ValidationRow {
            .statusFields = { { QStringLiteral("maintenance"), true } },
            .expected = ConnectionValidator::MaintenanceMode,
        };
        // The text "true" counts like the boolean, while the text "false" below still connects. So
        // the text's meaning is used, not merely that it is present.
        QTest::newRow("maintenance as text \"true\"") << ValidationRow {
            .statusFields = { { QStringLiteral("maintenance"), QStringLiteral("true") } },
            .expected = ConnectionValidator::MaintenanceMode,
        };
        QTest::newRow("maintenance as text \"false\"") << ValidationRow {
            .statusFields = { { QStringLiteral("maintenance"), QStringLiteral("false") } },
        };
        QTest::newRow("status.php beyond the time-out") << ValidationRow {
            .faults = { delay("GET", QStringLiteral("/status.php"), 3000) },
            .timeout = 400ms,
            .expected = ConnectionValidator::Timeout,
        };
        // A revoked password makes the server refuse the credentials, so the result is
        // CredentialsWrong.
        QTest::newRow("password refused (401)") << ValidationRow {
            .passwordRevoked = true,
            .expected = ConnectionValidator::CredentialsWrong,
        };
        // Unsigned terms give NeedToSignTermsOfService. A 403 with another exception, in the next
        // row, ends as Timeout instead.
        QTest::newRow("403 terms not signed") << ValidationRow {
            .termsSigned = false,
            .expected = ConnectionValidator::NeedToSignTermsOfService,
        };
        QTest::newRow("403 other exception") << ValidationRow {
            .faults = { davError(403, "Sabre\\DAV\\Exception\\Forbidden") },
            .expected = ConnectionValidator::Timeout,
        };
        QTest::newRow("503") << ValidationRow {
            .faults = { davError(503, "Sabre\\DAV\\Exception\\ServiceUnavailable") },
            .expected = ConnectionValidator::ServiceUnavailable,
        };
        // The account lives under /old and status.php there moves to the root of the same server.
        // The move is followed, the path becomes empty and one save is requested.
        QTest::newRow("status.php moved within the server") << ValidationRow {
            .faults = { answer("GET", QStringLiteral("/old/status.php"), 301, {}, { { "Location", "/status.php" } }) },
            .accountPath = QStringLiteral("/old"),
            .pathAfter = QString(),
        };
        // Same port, different host name: not followed, and the account keeps its URL.
        QTest::newRow("status.php moved to another host") << ValidationRow {
            .faults = { moved(301, "http://localhost:" + port + "/status.php") },
            .expected = ConnectionValidator::StatusRedirect,
        };
        QTest::newRow("status.php moved to another port") << ValidationRow {
            .faults = { moved(308, "http://127.0.0.1:1/status.php") },
            .expected = ConnectionValidator::StatusRedirect,
        };
        // A temporary 302 to another host is not followed either.
        QTest::newRow("status.php sent to another host for now") << ValidationRow {
            .faults = { moved(302, "http://localhost:" + port + "/status.php") },
            .expected = ConnectionValidator::StatusRedirect,
        };
        // A failing capabilities request still lets the check end Connected.
        QTest::newRow("capabilities refused") << ValidationRow {
            .faults = { answer("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities"), 500, "{}", json) },
        };
        // A terms answer without hasSigned counts as unsigned, while a body without ocs, in the
        // next row, lets the check connect.
        QTest::newRow("terms without hasSigned") << ValidationRow {
            .faults = { answer("GET", QString::fromLatin1(termsPath), 200,
                R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":{}}})", json) },
            .expected = ConnectionValidator::NeedToSignTermsOfService,
        };
        QTest::newRow("terms without ocs") << ValidationRow {
            .faults = { answer("GET", QString::fromLatin1(termsPath), 200, "{}", json) },
        };
    }

    void testFullCheck()
    {
        QFETCH(ValidationRow, row);

        // Faults, status fields, terms and the revoked password are all set before the account
        // exists, so the first request already meets them.
        for (const auto &fault : std::as_const(row.faults)) {
            QVERIFY(_server->injectFault(fault));
        }
        if (!row.statusFields.isEmpty()) {
            QVERIFY(_server->setStatus(row.statusFields));
        }
        // Set on every row, with true by default, so the terms of the previous row never decide
        // the result.
        QVERIFY(_server->setTermsSigned(_server->user(), row.termsSigned));
        if (row.passwordRevoked) {
            QVERIFY(_server->revokePassword(_server->user()));
        }
        ConnectionValidator::setTimeoutToUse(row.timeout);

        const auto account = makeAccount(*_server, row.accountPath);
        int saveRequests = 0;
        connect(account.data(), &Account::wantsAccountSaved, this, [&saveRequests] { ++saveRequests; });
        // The validator takes the account state, not the account.
        const AccountStatePtr state(new CountingState(account));

        const auto outcome = validate(state);

        QCOMPARE(outcome.results, QList<ConnectionValidator::Status> { row.expected });
        // Only a move on the same server is followed, and saved.
        QCOMPARE(account->url().path(), row.pathAfter.value_or(row.accountPath));
        // Host and port never change, also in the rows where a redirect is refused.
        QCOMPARE(account->url().host(), _server->url().host());
        QCOMPARE(account->url().port(), _server->url().port());
        QCOMPARE(saveRequests, row.pathAfter ? 1 : 0);
        if (row.expected == ConnectionValidator::Connected) {
            QVERIFY(outcome.errors.isEmpty());
            // Only a Connected check is expected to have read the server version, and it must
            // equal the version in the server's info.
            QCOMPARE(account->serverVersion(), _server->info().value(QStringLiteral("version")).toString());
        }
    }

    // Encrypted folders need the keys before the first sync: the check sets them up (here
    // from the keychain, as after a restart, with the server's key to check other users'
    // certificates) and reports only then.
    void testEncryptionReadyWhenConnected()
    {
        if (!TestUtils::runInKeyring("testEncryptionReadyWhenConnected")) {
            return;
        }
        {
            // The keys as the account page sets them up.
            const auto first = makeAccount(*_server);
            // Capabilities plus permission to generate keys let initialize create new keys and
            // store them in the keychain.
            first->setCapabilities(_server->capabilities().toVariantMap());
            first->setE2eEncryptionKeysGenerationAllowed(true);
            QSignalSpy finished(first->e2e(), &ClientSideEncryption::initializationFinished);
            first->e2e()->initialize(nullptr);
            QVERIFY(finished.wait(TestUtils::scaledMs(60000)));
            QVERIFY(first->e2e()->isInitialized());
            // The keychain writes end in any order; the mnemonic's was the only one awaited.
            QTRY_VERIFY_WITH_TIMEOUT(keychainHolds(first, "_e2e-certificate") && keychainHolds(first, "_e2e-private"), TestUtils::scaledMs(20000));
        }
        // The server's own certificate: signed by the key it hands out.
        const auto ca = _server->request("GET", "/control/e2e/ca", {}, { { "X-Control-Token", _server->controlToken() } });
        // The certificate comes from the "certificate" field of the control endpoint's JSON
        // answer. A null certificate would make the final check meaningless, hence the check
        // below.
        const QSslCertificate serverSigned(
            QJsonDocument::fromJson(ca.body).object().value(QStringLiteral("certificate")).toString().toLatin1());
        QVERIFY(!serverSigned.isNull());

        const auto account = makeAccount(*_server);
        const AccountStatePtr state(new CountingState(account));
        bool readyAtResult = false;
        // Captures isInitialized when initialization reports its end. Since it is read after
        // validate() returns, true means the keys were ready by the time the check had ended.
        connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
            [&readyAtResult, &account] { readyAtResult = account->e2e()->isInitialized(); });
        QCOMPARE(validate(state).results, QList<ConnectionValidator::Status> { ConnectionValidator::Connected });
        QVERIFY(readyAtResult);
        QVERIFY(account->e2e()->isInitialized());
        QVERIFY(account->e2e()->isSignedByServer(serverSigned));
    }

    // A status.php that sends an HTTPS account to plain HTTP is not followed, and the account
    // stays where it is.
    void testStatusRedirectToPlainHttp()
    {
        // A separate HTTPS server with its own user, so the redirect can point from https to plain
        // http on the same port.
        TestServer tls({ QStringLiteral("alice") }, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        // The redirect keeps host and port and changes only the scheme.
        QVERIFY(tls.injectRedirect("GET", QStringLiteral("/status.php"), 301,
            "http://127.0.0.1:" + QByteArray::number(tls.port()) + "/status.php", -1));

        const auto account = makeAccount(tls);
        const QUrl before = account->url();
        const AccountStatePtr state(new CountingState(account));
        const auto outcome = validate(state);

        QCOMPARE(outcome.results, QList<ConnectionValidator::Status> { ConnectionValidator::StatusRedirect });
        // Compares the whole URL, scheme included, so a switch to http would fail here.
        QCOMPARE(account->url(), before);
        // The plain address never saw a request.
        QVERIFY(tls.recordedRequestsTo("GET", QStringLiteral("/status.php")).size() == 1);
    }

    // An account whose credentials were never set has nothing to send requests through: both
    // checks end with a result instead of a request.
    void testAccountWithoutCredentials()
    {
        // Built directly, not through makeAccount, so no credentials are ever set.
        const auto account = Account::create();
        account->setUrl(_server->url());
        const AccountStatePtr state(new CountingState(account));
        // The full check reports NotConfigured and the short one CredentialsNotReady; neither
        // leaves a request on the server, as checked below.
        QCOMPARE(validate(state).results, QList<ConnectionValidator::Status> { ConnectionValidator::NotConfigured });
        QCOMPARE(validate(state, false).results, QList<ConnectionValidator::Status> { ConnectionValidator::CredentialsNotReady });
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    // The short check only proves the credentials: no status, capabilities, terms or user data.
    void testShortCheck_data()
    {
        QTest::addColumn<bool>("passwordRevoked");
        QTest::addColumn<ConnectionValidator::Status>("expected");

        QTest::newRow("accepted") << false << ConnectionValidator::Connected;
        QTest::newRow("refused") << true << ConnectionValidator::CredentialsWrong;
    }

    void testShortCheck()
    {
        QFETCH(bool, passwordRevoked);
        QFETCH(ConnectionValidator::Status, expected);

        if (passwordRevoked) {
            QVERIFY(_server->revokePassword(_server->user()));
        }
        // No status, terms or fault setup: only the password state differs between the two rows.
        const AccountStatePtr state(new CountingState(makeAccount(*_server)));
        QCOMPARE(validate(state, false).results, QList<ConnectionValidator::Status> { expected });

        // (The network layer may send a refused request a second time.)
        const auto requests = _server->recordedRequests();
        QVERIFY(!requests.isEmpty());
        // Every recorded request, retries included, is a PROPFIND, which shows the short check
        // made no other kind of call.
        for (const auto &request : requests) {
            QCOMPARE(request.method, QByteArray("PROPFIND"));
        }
    }
};

// A main without a GUI application: nothing in these checks shows a window.
QTEST_GUILESS_MAIN(TestConnectionValidator)
#include "test_connectionvalidator.moc"
