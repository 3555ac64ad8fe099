// The server check of the wizard against the loopback TLS server: what the user sees and where
// the account points afterwards, for unreachable servers, time-outs and a server found below
// its fallback path.

#include "wizardfixture.h"

#include "account/checkserverjob.h"

#include <QTcpServer>

using namespace TWC;
using WizardFixture::Fixture;
using Fault = TestUtils::TestServer::Fault;

namespace {

struct CheckRow
{
    QString path = {}; // appended to the typed address
    QString webroot = {};
    QList<Fault> faults = {};
    bool closedPort = false;
    qint64 timeoutOverride = 0;
    bool readTimeout = false; // the status check's time-out is read while it waits
    QString error = {}; // the start of the message shown; empty: a login page follows
    QString accountPath = {}; // the account URL's path afterwards
};

Fault answer(const QByteArray &method, const QString &path, int status)
{
    Fault fault;
    fault.method = method;
    fault.path = path;
    fault.match = Fault::Match::Exact;
    fault.status = status;
    return fault;
}

} // namespace

Q_DECLARE_METATYPE(CheckRow)

class TestWizardServerCheck : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        _f->askForBasic();
    }
    void cleanup()
    {
        TallowinSetupWizard::setServerCheckTimeoutOverride(0);
        _f.reset();
    }

    void testServerCheck_data()
    {
        QTest::addColumn<CheckRow>("row");
        QTest::newRow("host:port") << CheckRow {};
        Fault waiting;
        waiting.path = QStringLiteral("/status.php");
        waiting.delayMs = 1500;
        QTest::newRow("https waits 30 s") << CheckRow { .faults = { waiting }, .readTimeout = true };
        QTest::newRow("nothing listening") << CheckRow { .closedPort = true, .error = QStringLiteral("Failed to connect to") };
        Fault slow;
        slow.path = QStringLiteral("/status.php");
        slow.delayMs = 4000;
        slow.count = 4;
        QTest::newRow("time-out") << CheckRow { .faults = { slow }, .timeoutOverride = 500, .error = QStringLiteral("Timeout while trying to connect") };
        QTest::newRow("status.php only under vantory/") << CheckRow {
            .faults = { answer("GET", QStringLiteral("/status.php"), 404) }, .accountPath = QStringLiteral("/vantory") };
    }
    void testServerCheck()
    {
        QFETCH(CheckRow, row);
        if (!row.webroot.isEmpty()) {
            QVERIFY(_f->server->setWebroot(row.webroot));
        }
        for (auto fault : row.faults) {
            if (fault.path == QLatin1String("/status.php") && fault.status == 404 && fault.count == 1) {
                fault.count = 2; // the first check and its fallback
            }
            QVERIFY(_f->server->injectFault(fault));
        }
        TallowinSetupWizard::setServerCheckTimeoutOverride(row.timeoutOverride);
        QString address = _f->typedAddress() + row.path;
        if (row.closedPort) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        }
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, address);
        if (row.readTimeout) {
            // The status check of an https address waits 30 s.
            CheckServerJob *job = nullptr;
            QTRY_VERIFY((job = TallowinSetupWizard::runningSetup()->findChild<CheckServerJob *>()));
            QCOMPARE(job->timeoutMsec(), 30000);
        }
        auto *page = wizard->page(TallowinWizard::PageServerAddress);
        if (!row.error.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!Fixture::visibleError(page).isEmpty(), 30000);
            QVERIFY2(Fixture::visibleError(page).startsWith(row.error), qPrintable(Fixture::visibleError(page)));
            QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
            QVERIFY(page->isComplete());
            return;
        }
        // The login page follows (the moved address is no longer the one that asks for Basic).
        QTRY_VERIFY_WITH_TIMEOUT(wizard->currentId() == TallowinWizard::PagePassword
                || wizard->currentId() == TallowinWizard::PageBrowserLogin,
            30000);
        QCOMPARE(wizard->pendingAccount()->url().scheme(), QStringLiteral("https"));
        QCOMPARE(wizard->pendingAccount()->url().port(), int(_f->server->port()));
        QCOMPARE(wizard->pendingAccount()->url().path(), row.accountPath);
    }
};

QTEST_MAIN(TestWizardServerCheck)
#include "test_wizardservercheck.moc"
