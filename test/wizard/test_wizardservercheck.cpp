// The server check of the wizard against the loopback TLS server: what the user sees and where
// the account points afterwards, for unreachable servers, time-outs, redirects, cleaned
// addresses, a server found below its fallback path and addresses the settings prescribe.

#include "waiting.h"
#include "wizardfixture.h"

#include "account/checkserverjob.h"
#include "config/theme.h"
#include "network/simplenetworkjob.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

using namespace TWC;
using WizardFixture::Fixture;
using Fault = TestUtils::TestServer::Fault;

namespace {

// One row of testServerCheck's table. A zero time-out skips the matching time-out check, an empty
// error means the wizard must reach a login page, and only then are accountScheme, the port and
// accountPath compared.
struct CheckRow
{
    QString path = {}; // appended to the typed address
    // When set, the server is moved below this path before any fault is injected.
    QString webroot = {};
    // Injected in this order. Each is a copy, so the count change made by testServerCheck stays
    // out of the row.
    QList<Fault> faults = {};
    bool plainHttp = false; // a server without TLS, typed with "http://"
    bool closedPort = false;
    // Replaces the whole address, the appended path included.
    QString address = {}; // typed instead of the server's
    // Handed to setServerCheckTimeoutOverride after the wizard starts and before the address is
    // entered. The time-out row sets 500.
    qint64 timeoutOverride = 0;
    int checkTimeout = 0; // the status check's time-out, read while it waits
    int probeTimeout = 0; // the redirect probe's
    QString error = {}; // the start of the message shown; empty: a login page follows
    // The default empty path is what the rows without a path, and the DAV rows, expect once the
    // address has been cleaned.
    QString accountPath = {}; // the account URL's path afterwards
    QString accountScheme = QStringLiteral("https");
};

// Builds a fault that answers exactly this method and path with a bare status. Its count keeps
// Fault's default unless the caller changes it.
Fault answer(const QByteArray &method, const QString &path, int status)
{
    Fault fault;
    fault.method = method;
    fault.path = path;
    fault.match = Fault::Match::Exact;
    fault.status = status;
    return fault;
}

// A relative location such as "/mid/status.php" keeps the scheme, host and port of the request. An
// absolute one can change the scheme.
Fault redirect(const QString &path, int status, const QString &location)
{
    auto fault = answer("GET", path, status);
    fault.headers = { { "Location", location.toUtf8() } };
    return fault;
}

// "/old" holds no status document, so the probe of the address itself follows.
QList<Fault> noStatusBelowOld()
{
    // Covers both places the status check looks: the address itself and its "vantory/" fallback.
    QList<Fault> faults;
    for (const auto *path : { "/old/status.php", "/old/vantory/status.php" }) {
        auto fault = answer("GET", QString::fromLatin1(path), 404);
        // Set to -1 like every fault here that must answer each request to its path, not just the
        // first.
        fault.count = -1;
        faults << fault;
    }
    return faults;
}

// Leaves the status unset and only holds the request for 1500 ms. That gives waitForChild time to
// find the job and read its time-out while the request is still pending.
Fault waiting(const QString &path)
{
    Fault fault;
    fault.method = "GET";
    fault.path = path;
    fault.match = Fault::Match::Exact;
    fault.delayMs = 1500;
    return fault;
}

// Polls up to 10 s, scaled, for a descendant of type T. Returns null if none appears in time, so
// callers QVERIFY the result.
template <typename T>
T *waitForChild(QObject *parent)
{
    T *found = nullptr;
    return QTest::qWaitFor([&] { return (found = parent->findChild<T *>()) != nullptr; }, TestUtils::scaledMs(10000)) ? found : nullptr;
}

} // namespace

// Lets CheckRow travel through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(CheckRow)

class TestWizardServerCheck : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    // The branding's VFS setting before any test ran. cleanup writes it back after each test.
    bool _vfsEnabled = false;

private slots:
    // Read once, before any test can change the branding.
    void initTestCase() { _vfsEnabled = Theme::instance()->isVfsEnabled(); }
    // Each test function and each data row gets a fresh fixture, so injected faults and recorded
    // requests never carry over.
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        _f->askForBasic();
    }
    void cleanup()
    {
        // The fixture goes first, before the branding it may still use is reset.
        _f.reset();
        // The settings' prescribed server is imposed on the branding, which outlives a test.
        auto *theme = Theme::instance();
        theme->setOverrideServerUrl(QString());
        theme->setForceOverrideServerUrl(false);
        theme->setStartLoginFlowAutomatically(false);
        theme->setVfsEnabled(_vfsEnabled);
    }

    void testServerCheck_data()
    {
        QTest::addColumn<CheckRow>("row");
        // The default row: the typed address as is, no faults, an https account with an empty
        // path.
        QTest::newRow("host:port") << CheckRow {};
        // The job's timeoutMsec is compared against 30000 while the delayed status request is
        // still pending.
        QTest::newRow("https waits 30 s") << CheckRow { .faults = { waiting(QStringLiteral("/status.php")) }, .checkTimeout = 30000 };
        QTest::newRow("http waits 10 s") << CheckRow {
            .faults = { waiting(QStringLiteral("/status.php")) }, .plainHttp = true, .checkTimeout = 10000, .accountScheme = QStringLiteral("http") };
        // The status check finds nothing below "/old", so the probe asks "/old" itself.
        QTest::newRow("redirect probe waits at most 2 s") << CheckRow {
            .path = QStringLiteral("/old"), .faults = noStatusBelowOld() << waiting(QStringLiteral("/old")), .probeTimeout = 2000,
            .error = QStringLiteral("Failed to connect to the server at ") };
        // The cause the network reports, for the server at the address (not this program).
        QTest::newRow("nothing listening") << CheckRow { .closedPort = true,
            .error = QStringLiteral("Failed to connect to the server at <address>:<br/>Connection refused") };
        // Names under ".invalid" never resolve, so the lookup itself fails.
        QTest::newRow("unknown host") << CheckRow { .address = QStringLiteral("https://host.invalid"),
            .error = QStringLiteral("Failed to connect to the server at https://host.invalid:<br/>Host host.invalid not found") };
        QTest::newRow("unknown host typed without scheme") << CheckRow { .address = QStringLiteral("foo.invalid"),
            .error = QStringLiteral("Failed to connect to the server at https://foo.invalid:<br/>Host foo.invalid not found") };
        // A 200 with an empty JSON object, at the address and at its fallback, gives no valid
        // status at either place.
        auto notAServer = answer("GET", QStringLiteral("/status.php"), 200);
        notAServer.body = "{}";
        notAServer.count = -1;
        auto notAServerBelow = notAServer;
        notAServerBelow.path = QStringLiteral("/vantory/status.php");
        QTest::newRow("a web server, but not of this kind") << CheckRow { .faults = { notAServer, notAServerBelow },
            .error = QStringLiteral("Failed to connect to the server at <address>:<br/>No valid server status was found at this address.") };
        // A 4000 ms delay against the 500 ms override, so the check ends with the time-out
        // message.
        Fault slow;
        slow.path = QStringLiteral("/status.php");
        slow.delayMs = 4000;
        slow.count = 4;
        QTest::newRow("time-out") << CheckRow { .faults = { slow }, .timeoutOverride = 500,
            .error = QStringLiteral("Timeout while trying to connect to the server at <address>") };
        auto failing = answer("GET", QStringLiteral("/status.php"), 500);
        failing.count = -1;
        QTest::newRow("https 500") << CheckRow { .faults = { failing },
            .error = QStringLiteral("Failed to connect to the server at <address>:<br/>Something went wrong on the server.") };
        // Same 500, now with Strict-Transport-Security. Only the shared prefix is checked, because
        // the rest of the message differs from the plain 500 row (see testHttpRetryAdvised).
        failing.headers = { { "Strict-Transport-Security", "max-age=31536000" } };
        QTest::newRow("https 500, strict transport") << CheckRow { .faults = { failing }, .error = QStringLiteral("Failed to connect to the server at ") };
        // A single 404 on "/status.php". testServerCheck doubles its count, and the account ends
        // up at "/vantory".
        QTest::newRow("status.php only under vantory/") << CheckRow {
            .faults = { answer("GET", QStringLiteral("/status.php"), 404) }, .accountPath = QStringLiteral("/vantory") };
        // "/index.php" is dropped from the typed address, leaving "/".
        QTest::newRow("index.php cut") << CheckRow { .path = QStringLiteral("/index.php"), .accountPath = QStringLiteral("/") };
        // Before the login the account has no user: its DAV path ends in "//".
        QTest::newRow("DAV path cut") << CheckRow { .path = QStringLiteral("/remote.php/dav/files//") };
        // Also cut to the empty path, like the "//" form above.
        QTest::newRow("DAV path without its final slash cut") << CheckRow { .path = QStringLiteral("/remote.php/dav/files/") };

        // Redirects of the status check itself: only an unbroken chain of permanent ones moves
        // the account; https never falls back to http.
        QTest::newRow("status 301, 308: moved") << CheckRow { .path = QStringLiteral("/old"), .webroot = QStringLiteral("/cloud"),
            .faults = { redirect(QStringLiteral("/old/status.php"), 301, QStringLiteral("/mid/status.php")),
                redirect(QStringLiteral("/mid/status.php"), 308, QStringLiteral("/cloud/status.php")) },
            .accountPath = QStringLiteral("/cloud") };
        // The 302 first breaks the chain, so the later 301 does not move the account from "/old".
        QTest::newRow("status 302, 301: stays") << CheckRow { .path = QStringLiteral("/old"), .webroot = QStringLiteral("/cloud"),
            .faults = { redirect(QStringLiteral("/old/status.php"), 302, QStringLiteral("/mid/status.php")),
                redirect(QStringLiteral("/mid/status.php"), 301, QStringLiteral("/cloud/status.php")) },
            .accountPath = QStringLiteral("/old") };
        // An absolute http target from an https check. count -1 keeps every retry redirected too.
        auto toHttp = redirect(QStringLiteral("/status.php"), 301, QStringLiteral("http://127.0.0.1/status.php"));
        toHttp.count = -1;
        QTest::newRow("status to http: refused") << CheckRow { .faults = { toHttp }, .error = QStringLiteral("Failed to connect to the server at ") };
        // Redirects of the probe of an address that has no status document.
        QTest::newRow("probe 301, 308: moved") << CheckRow { .path = QStringLiteral("/old"), .webroot = QStringLiteral("/cloud"),
            .faults = noStatusBelowOld() << redirect(QStringLiteral("/old"), 301, QStringLiteral("/mid")) << redirect(QStringLiteral("/mid"), 308, QStringLiteral("/cloud")),
            .accountPath = QStringLiteral("/cloud") };
        // A temporary redirect of the probe moves nothing, and the check fails.
        QTest::newRow("probe 302: stays") << CheckRow { .path = QStringLiteral("/old"), .webroot = QStringLiteral("/cloud"),
            .faults = noStatusBelowOld() << redirect(QStringLiteral("/old"), 302, QStringLiteral("/cloud")), .error = QStringLiteral("Failed to connect to the server at ") };
        // Order matters: the same 301 that moves the account in the row above counts for nothing
        // after a 302.
        QTest::newRow("probe 301 after 302: stays") << CheckRow { .path = QStringLiteral("/old"), .webroot = QStringLiteral("/cloud"),
            .faults = noStatusBelowOld() << redirect(QStringLiteral("/old"), 302, QStringLiteral("/mid")) << redirect(QStringLiteral("/mid"), 301, QStringLiteral("/cloud")),
            .error = QStringLiteral("Failed to connect to the server at ") };
    }
    void testServerCheck()
    {
        QFETCH(CheckRow, row);
        // The https fixture from init is replaced by an http one. askForBasic has to be repeated
        // because it was called on the discarded fixture.
        if (row.plainHttp) {
            _f.reset();
            _f = std::make_unique<Fixture>(TestUtils::TestServer::Scheme::Http);
            QVERIFY(_f->isValid());
            _f->askForBasic();
        }
        if (!row.webroot.isEmpty()) {
            QVERIFY(_f->server->setWebroot(row.webroot));
        }
        for (auto fault : row.faults) {
            // Only a lone 404 on "/status.php" with count 1 is raised, as in the "vantory/" row.
            // The faults with count -1 and the "/old/..." paths stay as given.
            if (fault.path == QLatin1String("/status.php") && fault.status == 404 && fault.count == 1) {
                fault.count = 2; // the first check and its fallback
            }
            QVERIFY(_f->server->injectFault(fault));
        }
        // Http rows type the server's own URL, scheme included. The others type the fixture's
        // typedAddress. The row's path is appended in both cases.
        QString address = (row.plainHttp ? _f->server->url().toString() : _f->typedAddress()) + row.path;
        if (!row.address.isEmpty()) {
            address = row.address;
        }
        if (row.closedPort) {
            // The listener lives only inside this block. Its port is taken for the address, and it
            // is closed again before the wizard connects.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        }
        auto *wizard = _f->start();
        QVERIFY(wizard);
        // Set on the running setup after start, so it applies to the check that enterAddress
        // triggers.
        TallowinSetupWizard::runningSetup()->setServerCheckTimeoutOverride(row.timeoutOverride);
        Fixture::enterAddress(wizard, address);
        // Skipped when zero, as in most rows.
        if (row.checkTimeout) {
            auto *job = waitForChild<CheckServerJob>(TallowinSetupWizard::runningSetup());
            QVERIFY(job);
            QCOMPARE(job->timeoutMsec(), row.checkTimeout);
        }
        if (row.probeTimeout) {
            // Finds a SimpleNetworkJob only in the probe row, whose status checks all got 404s.
            auto *probe = waitForChild<SimpleNetworkJob>(TallowinSetupWizard::runningSetup());
            QVERIFY(probe);
            QCOMPARE(probe->timeoutMsec(), row.probeTimeout);
        }
        auto *page = wizard->page(TallowinWizard::PageServerAddress);
        if (!row.error.isEmpty()) {
            TWC_TRY_VERIFY(!Fixture::visibleError(page).isEmpty());
            const QString expected = QString(row.error).replace(QLatin1String("<address>"), QStringLiteral("https://") + address);
            QVERIFY2(Fixture::visibleError(page).startsWith(expected), qPrintable(Fixture::visibleError(page)));
            // The message names the server at the address, never the application.
            QVERIFY(!Fixture::visibleError(page).contains(Theme::instance()->appNameGUI()));
            QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
            // The page stays complete so the user can try again without retyping.
            QVERIFY(page->isComplete());
            // A changed address is a new attempt: the old error goes.
            auto *edit = Fixture::child<QLineEdit>(wizard, "leUrl");
            // Appending one character changes the address, and the error must be gone at once,
            // with no waiting.
            edit->setText(edit->text() + QStringLiteral("x"));
            QCOMPARE(Fixture::visibleError(page), QString());
            return;
        }
        // The login page follows (the moved address is no longer the one that asks for Basic).
        TWC_TRY_VERIFY(wizard->currentId() == TallowinWizard::PagePassword
                || wizard->currentId() == TallowinWizard::PageBrowserLogin);
        QCOMPARE(wizard->pendingAccount()->url().scheme(), row.accountScheme);
        // Every success row keeps the server's port, including those moved by relative redirects.
        QCOMPARE(wizard->pendingAccount()->url().port(), int(_f->server->port()));
        QCOMPARE(wizard->pendingAccount()->url().path(), row.accountPath);
    }

    // Plain http is offered again only for an https failure of the connection itself, and not
    // when the server insists on TLS.
    void testHttpRetryAdvised_data()
    {
        // The HTTP status that "/probe" answers with.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("strictTransport");
        QTest::addColumn<bool>("advised");
        // 5xx statuses advise a retry unless Strict-Transport-Security comes with them. 4xx and
        // 200 never do.
        QTest::newRow("500") << 500 << false << true;
        QTest::newRow("500, strict transport") << 500 << true << false;
        QTest::newRow("503") << 503 << false << true;
        QTest::newRow("404") << 404 << false << false;
        QTest::newRow("401") << 401 << false << false;
        QTest::newRow("200") << 200 << false << false;
    }
    void testHttpRetryAdvised()
    {
        QFETCH(int, status);
        QFETCH(bool, strictTransport);
        QFETCH(bool, advised);
        auto fault = answer("GET", QStringLiteral("/probe"), status);
        if (strictTransport) {
            fault.headers = { { "Strict-Transport-Security", "max-age=31536000" } };
        }
        QVERIFY(_f->server->injectFault(fault));
        // A bare manager outside the wizard, so httpRetryAdvised is judged on a raw reply.
        QNetworkAccessManager manager;
        // Declared after the manager, so the reply is destroyed first.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(_f->server->url().resolved(QUrl(QStringLiteral("/probe"))))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), TestUtils::scaledMs(20000));
        QCOMPARE(TallowinSetupWizard::httpRetryAdvised(reply.get()), advised);
    }

    // The same failure over plain http or with an unknown host never advises a retry.
    void testHttpRetryNotAdvisedWithoutTls()
    {
        QNetworkAccessManager manager;
        // Both requests run at once, and one wait below covers both.
        std::unique_ptr<QNetworkReply> unknown(manager.get(QNetworkRequest(QUrl(QStringLiteral("https://host.invalid/")))));
        // A TestServer built without a scheme argument, used here as the plain-http case.
        TestUtils::TestServer plain;
        QVERIFY(plain.isRunning());
        QVERIFY(plain.injectStatus("GET", QStringLiteral("/probe"), 500));
        std::unique_ptr<QNetworkReply> http(manager.get(QNetworkRequest(plain.url().resolved(QUrl(QStringLiteral("/probe"))))));
        QTRY_VERIFY_WITH_TIMEOUT(unknown->isFinished() && http->isFinished(), TestUtils::scaledMs(20000));
        // Pins down which failure each reply carries before httpRetryAdvised is asked.
        QCOMPARE(unknown->error(), QNetworkReply::HostNotFoundError);
        QCOMPARE(http->error(), QNetworkReply::InternalServerError);
        QVERIFY(!TallowinSetupWizard::httpRetryAdvised(unknown.get()));
        QVERIFY(!TallowinSetupWizard::httpRetryAdvised(http.get()));
    }

    // One prescribed server: the address page stays hidden and the check starts at once; an
    // error shows the page again.
    void testForcedServer_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("reachable") << true;
        QTest::newRow("unreachable") << false;
    }
    void testForcedServer()
    {
        QFETCH(bool, reachable);
        // Listening only hands out a free port. For the unreachable row it is closed at once, so
        // connections there are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString url = reachable ? _f->server->url().toString() : QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
        if (!reachable) {
            closed.close();
        }
        // A single URL as the prescribed server. The branding's copy is reset in cleanup.
        ConfigFile().setOverrideServerUrl(url);
        // Requests before this mark are ignored, so only this wizard's status checks are counted.
        const int mark = _f->server->requestMark();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        auto *page = wizard->page(TallowinWizard::PageServerAddress);
        // Before any check finishes the address page is hidden and its field is disabled.
        QVERIFY(page->isHidden());
        QVERIFY(!Fixture::child<QLineEdit>(wizard, "leUrl")->isEnabled());
        if (reachable) {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
            QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());
            // The check really went to the server, rather than the account being filled in without
            // asking.
            QVERIFY(_f->server->requestCount("GET", QStringLiteral("/status.php"), mark) >= 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(Fixture::visibleError(page).startsWith(QStringLiteral("Failed to connect to")), TestUtils::scaledMs(20000));
            // The error brings the hidden address page back.
            QVERIFY(!page->isHidden());
            QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
        }
    }

    // Several prescribed servers: the user picks one in a combo box instead of typing.
    void testPrescribedServers()
    {
        const QString chosen = _f->server->url().toString();
        // A JSON array of name and URL objects. More than one entry makes the address page show a
        // combo box.
        const auto servers = QJsonArray {
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Elsewhere") }, { QStringLiteral("url"), QStringLiteral("https://host.invalid") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Here") }, { QStringLiteral("url"), chosen } },
        };
        // The compact JSON text itself is stored as the override URL.
        ConfigFile().setOverrideServerUrl(QString::fromUtf8(QJsonDocument(servers).toJson(QJsonDocument::Compact)));
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QTRY_VERIFY(wizard->isVisible());
        auto *combo = Fixture::child<QComboBox>(wizard, "comboBox");
        QVERIFY(combo->isVisible());
        QVERIFY(!Fixture::child<QLineEdit>(wizard, "leUrl")->isVisible());
        QCOMPARE(combo->count(), 2);
        // Nothing is checked until the user picks an entry and goes on.
        QVERIFY(wizard->pendingAccount()->url().isEmpty());
        // Index 1 is the reachable local server. Index 0 never resolves.
        combo->setCurrentIndex(1);
        // next() stands in for the user pressing Next, which starts the check of the chosen URL.
        wizard->next();
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());
    }
};

// Creates the application and runs every private slot, each data row separately.
QTEST_MAIN(TestWizardServerCheck)
#include "test_wizardservercheck.moc"
