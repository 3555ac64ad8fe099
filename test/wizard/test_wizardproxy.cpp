// How the wizard reaches the server: through the proxy the user chose in its dialog (or the
// system's), and with a client certificate imported from a PKCS#12 file on the address page.

#include "waiting.h"
#include "wizardfixture.h"

#include "authproxy.h"
#include "clientcertificates.h"
#include "dialogs/addcertificatedialog.h"
#include "modaldriver.h"
#include "urlrecorder.h"
#include "wizard/tallowinsetuppage.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryFile>

using namespace TWC;
using WizardFixture::Fixture;

namespace {

// What a test asks the proxy dialog for. Only the radio field is read for the "no proxy" and
// "system proxy" choices; chooseProxy fills in the other fields only when the radio is
// manualProxyRadioButton.
struct ProxyChoice
{
    QString radio; // the dialog's radio button
    // The combo box entry is picked by its item data, so this value is passed as int. For example,
    // Socks5Proxy selects the entry whose data is int(QNetworkProxy::Socks5Proxy).
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    // The default 0 is only written to the spin box for a manual proxy; the other choices never
    // read it.
    quint16 port = 0;
    // An empty user also unchecks the dialog's authentication box, yet both line edits are still
    // set, to empty text.
    QString user = {}; // empty: no authentication
    QString password = {};
};

// Chooses a proxy in the address page's dialog as the user would, and confirms it.
void chooseProxy(TallowinWizard *wizard, const QString &address, const ProxyChoice &choice)
{
    // The address is typed into the page before its proxy dialog is opened and confirmed.
    auto *edit = Fixture::child<QLineEdit>(wizard, "leUrl");
    edit->setText(address);
    // The driver is set up before the button click so it is in place when the dialog appears. Any
    // other window it sees fails the cast and is left alone.
    TestUtils::ModalDriver driver([&choice](QWidget *window) {
        auto *dialog = qobject_cast<WizardProxySettingsDialog *>(window);
        if (!dialog) {
            return;
        }
        // The radio is checked first; for a manual proxy the type, host, port and login fields are
        // filled afterwards.
        Fixture::child<QRadioButton>(dialog, qPrintable(choice.radio))->setChecked(true);
        if (choice.radio == QLatin1String("manualProxyRadioButton")) {
            auto *type = Fixture::child<QComboBox>(dialog, "typeComboBox");
            type->setCurrentIndex(type->findData(static_cast<int>(choice.type)));
            // The host is always loopback, where the test proxy listens and where the SOCKS5 row
            // expects it.
            Fixture::child<QLineEdit>(dialog, "hostLineEdit")->setText(QStringLiteral("127.0.0.1"));
            Fixture::child<QSpinBox>(dialog, "portSpinBox")->setValue(choice.port);
            // The checkbox follows the user field: checked only when a user name is given.
            Fixture::child<QCheckBox>(dialog, "authRequiredcheckBox")->setChecked(!choice.user.isEmpty());
            Fixture::child<QLineEdit>(dialog, "userLineEdit")->setText(choice.user);
            Fixture::child<QLineEdit>(dialog, "passwordLineEdit")->setText(choice.password);
        }
        // Pressing Ok confirms the choice, which is what the account's access manager is later
        // checked against.
        Fixture::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // The button is enabled explicitly because click() does nothing on a disabled button.
    wizard->button(QWizard::CustomButton3)->setEnabled(true);
    wizard->button(QWizard::CustomButton3)->click();
    // Waits until the driver has handled exactly one window, so the dialog has been shown and
    // answered.
    QTRY_COMPARE(driver.shown(), 1);
    auto *page = qobject_cast<TallowinSetupPage *>(wizard->page(TallowinWizard::PageServerAddress));
    // The dialog must exist and be hidden again, meaning its Ok was processed, before the caller
    // goes on to enter the address.
    QTRY_VERIFY(page->proxySettingsDialog() && !page->proxySettingsDialog()->isVisible());
}

} // namespace

// Each test builds its own fixture; cleanup, run after every test and data row, drops it again
// together with the proxy environment variable.
class TestWizardProxy : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;

    // Over plain http: the test proxy forwards plain requests only.
    void startPlain()
    {
        // A plain http server, because the AuthProxy only forwards plain requests.
        _f = std::make_unique<Fixture>(TestUtils::TestServer::Scheme::Http);
        QVERIFY(_f->isValid());
        // The server asks for Basic login, which is why the wizard ends up on the password page
        // after the address.
        _f->askForBasic();
    }

private slots:
    void cleanup()
    {
        // testSystemProxy sets http_proxy; unsetting it here keeps later tests from inheriting it,
        // even when that test failed partway.
        qunsetenv("http_proxy");
        _f.reset();
    }

    // Every request of the server check and of the login goes through the chosen proxy, which
    // gets its login when it asks for one.
    void testManualProxy_data()
    {
        QTest::addColumn<bool>("withLogin");
        QTest::newRow("without login") << false;
        QTest::newRow("with login") << true;
    }
    void testManualProxy()
    {
        QFETCH(bool, withLogin);
        startPlain();
        const QString proxyUser = QStringLiteral("carol");
        const QString proxyPassword = QStringLiteral("proxy-secret");
        // The proxy forwards to the server's port; given a user and password it challenges each
        // client for that login.
        auto proxy = withLogin ? std::make_unique<TestUtils::AuthProxy>(_f->server->port(), proxyUser, proxyPassword)
                               : std::make_unique<TestUtils::AuthProxy>(_f->server->port());
        // A proxy that failed to start fails the row with its own error text.
        QVERIFY2(proxy->isRunning(), qPrintable(proxy->errorString()));

        auto *wizard = _f->start();
        QVERIFY(wizard);
        const QString address = _f->server->url().toString();
        chooseProxy(wizard, address,
            ProxyChoice { .radio = QStringLiteral("manualProxyRadioButton"), .port = proxy->port(),
                .user = withLogin ? proxyUser : QString(), .password = withLogin ? proxyPassword : QString() });
        // The mark is taken just before the address is entered, so the count below covers only
        // requests made through the chosen proxy.
        const int mark = _f->server->requestMark();
        Fixture::enterAddress(wizard, address);
        // The login-method probe must get through the proxy's challenge to see the server's.
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        // The pending account's access manager carries the proxy set in the dialog: HTTP on the
        // AuthProxy's port.
        const auto used = wizard->pendingAccount()->networkAccessManager()->proxy();
        QCOMPARE(used.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(used.port(), proxy->port());
        Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), TestUtils::scaledMs(20000));

        // The folder page's first requests may still be on their way: both counts settle together.
        const auto passedThroughProxy = [&proxy] {
            int passed = 0;
            for (const auto &event : proxy->events()) {
                passed += event.accepted ? 1 : 0;
            }
            return passed;
        };
        // Path prefix "/" matches every request since the mark. Equal counts mean nothing reached
        // the server besides what the proxy let through.
        QTRY_COMPARE_WITH_TIMEOUT(
            _f->server->requestCount({}, QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), passedThroughProxy(), TestUtils::scaledMs(10000));
        // Without this, zero requests on both sides would pass the comparison above.
        QVERIFY(passedThroughProxy() > 0);
        for (const auto &event : proxy->events()) {
            if (event.accepted) {
                // Each accepted request carries the user the proxy saw: carol in the login row,
                // empty otherwise.
                QCOMPARE(event.user, withLogin ? proxyUser : QString());
            }
        }
        const auto account = wizard->pendingAccount();
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        // The account keeps both the proxy type and whether the proxy needs a login, here matching
        // the row.
        QCOMPARE(account->proxyNeedsAuth(), withLogin);
    }

    // "Use system proxy" takes the proxy the environment names.
    void testSystemProxy()
    {
        startPlain();
        TestUtils::AuthProxy proxy(_f->server->port());
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));
        // Both spellings are unset so that neither can exclude the loopback server from the
        // environment's proxy.
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // Points the system proxy at the AuthProxy; cleanup removes it after the test.
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toUtf8());
        auto *wizard = _f->start();
        QVERIFY(wizard);
        const QString address = _f->server->url().toString();
        // Only the radio is chosen; the type, port and login defaults are never written for this
        // choice.
        chooseProxy(wizard, address, ProxyChoice { .radio = QStringLiteral("systemProxyRadioButton") });
        Fixture::enterAddress(wizard, address);
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        // Passing the check means the environment's proxy was used: its port is on the access
        // manager and the proxy saw at least one request.
        QCOMPARE(wizard->pendingAccount()->networkAccessManager()->proxy().port(), proxy.port());
        QVERIFY(!proxy.events().isEmpty());
    }

    // "No proxy" and a SOCKS5 proxy as the access manager gets them.
    void testProxyOnTheAccessManager_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<int>("type");
        QTest::newRow("no proxy") << QStringLiteral("noProxyRadioButton") << int(QNetworkProxy::NoProxy);
        QTest::newRow("socks5") << QStringLiteral("manualProxyRadioButton") << int(QNetworkProxy::Socks5Proxy);
    }
    void testProxyOnTheAccessManager()
    {
        QFETCH(QString, radio);
        QFETCH(int, type);
        startPlain();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        const QString address = _f->server->url().toString();
        // Both rows pass the same SOCKS5 details. For "no proxy" chooseProxy ignores them, so that
        // row shows they do not reach the access manager.
        chooseProxy(wizard, address,
            ProxyChoice { .radio = radio, .type = QNetworkProxy::Socks5Proxy, .port = 1080, .user = QStringLiteral("carol"),
                .password = QStringLiteral("proxy-secret") });
        // Only the configuration is inspected, right after the address is entered; nothing in the
        // test listens on port 1080.
        Fixture::enterAddress(wizard, address);
        const auto proxy = wizard->pendingAccount()->networkAccessManager()->proxy();
        QCOMPARE(int(proxy.type()), type);
        if (type == QNetworkProxy::Socks5Proxy) {
            QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
            QCOMPARE(proxy.port(), quint16(1080));
            QCOMPARE(proxy.user(), QStringLiteral("carol"));
            QCOMPARE(proxy.password(), QStringLiteral("proxy-secret"));
        }
    }

    // A server that insists on a client certificate: a wrong PKCS#12 password shows the
    // dialog again; the right one checks the server anew, and the status check and the
    // credentials check both present the certificate.
    void testClientCertificate_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::newRow("password login") << false;
        QTest::newRow("browser login") << true;
    }
    void testClientCertificate()
    {
        QFETCH(bool, browser);
        TestUtils::UrlRecorder recorder;
        // https URLs opened through QDesktopServices go to the recorder instead of a browser. The
        // scope guard removes the handler on every exit, including a failed check.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        const auto &certificate = TestUtils::clientCertificate();
        QVERIFY(!certificate.bundle.isEmpty());
        _f.reset();
        _f = std::make_unique<Fixture>();
        _f->server.reset();
        // An HTTPS server with the single user alice that refuses clients without a certificate
        // issued by the bundle's authority.
        _f->server = std::make_unique<TestUtils::TestServer>(QStringList { QStringLiteral("alice") },
            TestUtils::TestServer::Scheme::Https, QString(), certificate.authority, TestUtils::TestServer::ClientCertificates::Required);
        QVERIFY(_f->server->isRunning());
        // Only the password row asks for Basic; the browser row keeps the server's browser login.
        if (!browser) {
            _f->askForBasic();
        }
        QTemporaryFile bundle;
        QVERIFY(bundle.open());
        // The dialog imports from a file path. The flush makes sure the bytes are on disk before
        // the dialog reads the file.
        bundle.write(certificate.bundle);
        bundle.flush();

        auto *wizard = _f->start();
        QVERIFY(wizard);
        // The certificate's CA list replaces the default one: trust the server as the user would.
        wizard->pendingAccount()->addApprovedCerts({ _f->server->certificate() });
        Fixture::child<QLineEdit>(wizard, "leUrl")->setText(_f->server->url().toString());
        auto *page = qobject_cast<TallowinSetupPage *>(wizard->page(TallowinWizard::PageServerAddress));
        auto *dialog = page->certificateDialog();
        // Each call shows the dialog, fills in the bundle path and the given password, then
        // accepts. A failed import leaves the dialog open.
        const auto import = [dialog, &bundle](const QByteArray &password) {
            dialog->show();
            Fixture::child<QLineEdit>(dialog, "lineEditCertificatePath")->setText(bundle.fileName());
            Fixture::child<QLineEdit>(dialog, "lineEditPWDCertificate")->setText(QString::fromUtf8(password));
            dialog->accept();
        };
        import("not-the-password");
        // A wrong password keeps the dialog visible with an error in its label and stores no
        // certificate on the wizard.
        QVERIFY(dialog->isVisible());
        QVERIFY(!Fixture::child<QLabel>(dialog, "labelErrorCertif")->text().isEmpty());
        QVERIFY(wizard->clientCertificate.isNull());

        import(certificate.bundlePassword);
        // A successful import stores the certificate, and the wizard then checks the server again
        // without the address being entered anew.
        QVERIFY(!wizard->clientCertificate.isNull());
        if (browser) {
            // The browser row waits for both the login page and the login URL handed to the
            // recorder.
            QTRY_VERIFY_WITH_TIMEOUT(wizard->currentId() == TallowinWizard::PageBrowserLogin && !recorder.urls.isEmpty(), TestUtils::scaledMs(20000));
            QVERIFY(!_f->server->approveLoginFlow(_f->server->user()).isEmpty());
            // Emitting onActivate acts as the user coming back to the wizard, so the login the
            // server just approved is picked up.
            emit wizard->onActivate();
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageDataProtection), TestUtils::scaledMs(20000));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
            Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), TestUtils::scaledMs(20000));
        }
        // The last status.php request, and the last PROPFIND on alice's files below, must both
        // have presented the certificate named twc-client.
        const auto status = _f->server->recordedRequestsTo("GET", QStringLiteral("/status.php"));
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().clientCertificate, QStringLiteral("twc-client"));
        const auto check = _f->server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"));
        QVERIFY(!check.isEmpty());
        QCOMPARE(check.last().clientCertificate, QStringLiteral("twc-client"));
    }
};

// QTEST_MAIN creates the application and runs every private slot, with its data rows, in
// declaration order.
QTEST_MAIN(TestWizardProxy)
#include "test_wizardproxy.moc"
