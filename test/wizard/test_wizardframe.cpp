// The wizard's window and its pages without a server round trip: where each login method and
// the terms flag lead, the buttons of each page, where the controller's errors show, the
// consent pages, the address cleaning, the proxy dialog and a second start.

#include "waiting.h"
#include "wizardfixture.h"

#include "config/theme.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "modaldriver.h"
#include "wizard/tallowinconnectionmethoddialog.h"
#include "wizard/tallowinsetuppage.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace TWC;
using WizardFixture::Fixture;
using Proxy = WizardProxySettingsDialog::WizardProxySettings;

Q_DECLARE_METATYPE(TWC::DetermineAuthTypeJob::AuthType)

namespace {

struct NextRow
{
    DetermineAuthTypeJob::AuthType authType;
    bool forceLoginV2 = false;
    bool terms = false;
    int credentialsPage = 0; // where page 1 leads
    int afterCredentials = 0; // where that page leads
};

// Collects the wizard buttons that exist and are visible, checked in a fixed order (Back, Next,
// Finish, Custom 1, Custom 2), so callers can compare against a list literal written in that same
// order. A null or hidden button is left out, and Custom 3 is never looked at.
QList<QWizard::WizardButton> visibleButtons(QWizard *wizard)
{
    QList<QWizard::WizardButton> shown;
    for (auto which : { QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CustomButton1,
             QWizard::CustomButton2 }) {
        auto *button = wizard->button(which);
        if (button && button->isVisible()) {
            shown << which;
        }
    }
    return shown;
}

// Writes the window as the user sees it into the gallery folder.
void screenshot(QWidget *window, const QString &name)
{
    // Creates the gallery folder first, because save() fails when the target directory is missing.
    QDir().mkpath(QStringLiteral(TWC_GALLERY_OUTPUT));
    // A failing QVERIFY here returns only from this helper. The test is still marked as failed,
    // and the caller goes on.
    QVERIFY(window->grab().save(QDir(QStringLiteral(TWC_GALLERY_OUTPUT)).filePath(name + QStringLiteral(".png"))));
}

} // namespace

Q_DECLARE_METATYPE(NextRow)

class TestWizardFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;

    // Types the text one key at a time into whatever has the focus; after each key the field
    // shows what was typed so far, after `before`, and still has the focus.
    static void typeKeyByKey(QLineEdit *edit, const QString &before, const QString &text)
    {
        QString expected = before;
        for (const QChar key : text) {
            TestUtils::DesktopInput::typeText(QString(key));
            expected += key;
            // QTRY_COMPARE waits, because each key arrives through the desktop's input queue and
            // not synchronously.
            QTRY_COMPARE(edit->text(), expected);
            // A failure here returns from this helper only. Callers therefore check
            // QTest::currentTestFailed() afterwards and stop.
            QVERIFY2(edit->hasFocus(), qPrintable(QStringLiteral("focus lost after \"%1\"").arg(expected)));
        }
    }

private slots:
    void init()
    {
        // Each test gets a fresh fixture, so no wizard, account or server state carries over
        // between tests.
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
    }
    void cleanup()
    {
        // Resets the forced login v2 flag in the config file, which testNextPage writes. Without
        // this, the flag would persist into every later test.
        ConfigFile().setForceLoginV2(false);
        _f.reset();
    }

    void testNextPage_data()
    {
        // Each row gives a login method, the forced v2 and terms flags, and the two page ids
        // expected after the address page.
        QTest::addColumn<NextRow>("row");
        using T = DetermineAuthTypeJob;
        // Basic and no auth both lead to page 2. With terms the credentials page leads to 7
        // instead of 8.
        QTest::newRow("basic") << NextRow { .authType = T::Basic, .credentialsPage = 2, .afterCredentials = 8 };
        QTest::newRow("basic, terms") << NextRow { .authType = T::Basic, .terms = true, .credentialsPage = 2, .afterCredentials = 7 };
        QTest::newRow("none") << NextRow { .authType = T::NoAuthType, .credentialsPage = 2, .afterCredentials = 8 };
        // The browser login leads to page 3. Without terms it goes on to page 4, the page the
        // consent test starts on, and with terms to 7.
        QTest::newRow("browser") << NextRow { .authType = T::LoginFlowV2, .credentialsPage = 3, .afterCredentials = 4 };
        QTest::newRow("browser, terms") << NextRow { .authType = T::LoginFlowV2, .terms = true, .credentialsPage = 3, .afterCredentials = 7 };
        QTest::newRow("web view") << NextRow { .authType = T::WebViewFlow, .credentialsPage = 6, .afterCredentials = 8 };
        QTest::newRow("web view, terms") << NextRow { .authType = T::WebViewFlow, .terms = true, .credentialsPage = 6, .afterCredentials = 7 };
        // Forcing login v2 sends a web view server to the browser page (3), exactly as if it had
        // asked for login flow v2.
        QTest::newRow("web view, forced v2") << NextRow { .authType = T::WebViewFlow, .forceLoginV2 = true, .credentialsPage = 3, .afterCredentials = 4 };
        QTest::newRow("browser, forced v2, terms") << NextRow { .authType = T::LoginFlowV2, .forceLoginV2 = true, .terms = true, .credentialsPage = 3, .afterCredentials = 7 };
    }
    void testNextPage()
    {
        QFETCH(NextRow, row);
        // Must be set before the wizard is built, because the following check shows that the set
        // of pages depends on it.
        ConfigFile().setForceLoginV2(row.forceLoginV2);
        TallowinWizard wizard;
        // With login v2 forced, the web view page is not part of the wizard at all.
        QCOMPARE(wizard.pageIds().contains(TallowinWizard::PageWebView), !row.forceLoginV2);
        auto *setupPage = qobject_cast<TallowinSetupPage *>(wizard.page(TallowinWizard::PageServerAddress));
        // Feeds the probe's outcome to the address page directly, without a server.
        setupPage->acceptAuthType(row.authType);
        QCOMPARE(setupPage->nextId(), row.credentialsPage);
        // The terms flag is set after nextId() of the address page has been checked. This shows
        // that the flag only affects where the credentials page leads.
        wizard.setTermsAcceptanceNeeded(row.terms);
        // A null page here fails the QVERIFY that follows.
        auto *credentials = row.credentialsPage == TallowinWizard::PageWebView && row.forceLoginV2
            ? nullptr
            : wizard.page(row.credentialsPage);
        QVERIFY(credentials);
        QCOMPARE(credentials->nextId(), row.afterCredentials);
        // These three links hold in every row: terms leads to the folder page, the folder page
        // ends the wizard (-1), and the welcome page leads to the address page.
        QCOMPARE(wizard.page(TallowinWizard::PageTermsOfService)->nextId(), int(TallowinWizard::PageAdvancedSetup));
        QCOMPARE(wizard.page(TallowinWizard::PageAdvancedSetup)->nextId(), -1);
        QCOMPARE(wizard.page(TallowinWizard::PageWelcome)->nextId(), int(TallowinWizard::PageServerAddress));
    }

    // The buttons each page shows, and where the controller's errors appear.
    void testButtonsAndErrors()
    {
        // The fixture shows the wizard on the address page, where only Next is visible.
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QTRY_VERIFY(wizard->isVisible());
        QCOMPARE(visibleButtons(wizard), (QList<QWizard::WizardButton> { QWizard::NextButton }));
        // An error reported while on the address page shows on that page.
        wizard->reportError(QStringLiteral("shown on the address page"), false);
        QCOMPARE(Fixture::visibleError(wizard->page(TallowinWizard::PageServerAddress)), QStringLiteral("shown on the address page"));

        // Jumps straight to a page by making it the start page and restarting, which skips every
        // nextId() check.
        const auto visit = [wizard](int id) {
            wizard->setStartId(id);
            wizard->restart();
            QCOMPARE(wizard->currentId(), id);
        };
        visit(TallowinWizard::PagePassword);
        // Back is in the layout; QWizard hides it on the start page this test jumps to.
        QCOMPARE(visibleButtons(wizard), (QList<QWizard::WizardButton> { QWizard::NextButton }));
        wizard->reportError(QStringLiteral("shown on the password page"), false);
        QCOMPARE(Fixture::visibleError(wizard->page(TallowinWizard::PagePassword)), QStringLiteral("shown on the password page"));

        // The terms page shows no wizard buttons. An error reported there appears on no page; the
        // loop checks every page id.
        visit(TallowinWizard::PageTermsOfService);
        QVERIFY(visibleButtons(wizard).isEmpty());
        wizard->reportError(QStringLiteral("dropped"), false);
        for (const int id : wizard->pageIds()) {
            QVERIFY(Fixture::visibleError(wizard->page(id)) != QStringLiteral("dropped"));
        }

        // The terms flag is set before visiting the folder page, and the "Cancel" step below
        // checks that it gets cleared again.
        wizard->setTermsAcceptanceNeeded(true);
        visit(TallowinWizard::PageAdvancedSetup);
        // The folder page shows Finish, labelled "Connect", plus the two custom buttons. Custom 2
        // acts as Cancel.
        QCOMPARE(visibleButtons(wizard),
            (QList<QWizard::WizardButton> { QWizard::FinishButton, QWizard::CustomButton1, QWizard::CustomButton2 }));
        QCOMPARE(wizard->button(QWizard::FinishButton)->text(), QStringLiteral("Connect"));
        wizard->reportError(QStringLiteral("shown on the folder page"), false);
        QCOMPARE(Fixture::visibleError(wizard->page(TallowinWizard::PageAdvancedSetup)), QStringLiteral("shown on the folder page"));

        // "Cancel" goes back to the start page with the terms flag cleared, the window stays.
        wizard->setStartId(TallowinWizard::PageServerAddress);
        wizard->button(QWizard::CustomButton2)->click();
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
        QVERIFY(!wizard->termsAcceptanceNeeded());
        QVERIFY(wizard->isVisible());
        // After the jump back, the window is expected to settle at a fixed size.
        wizard->adjustWizardSize();
        QCOMPARE(wizard->size(), QSize(626, 460));
    }

    void testSecondStartRaisesTheRunningWizard()
    {
        // The first start creates the wizard and registers the running setup.
        auto *wizard = _f->start();
        QVERIFY(wizard);
        auto *setup = TallowinSetupWizard::runningSetup();
        // Hiding the wizard simulates the user having lost it behind other windows. A second start
        // must reuse and show it, not build another.
        wizard->hide();
        QCOMPARE(_f->start(), wizard);
        QCOMPARE(TallowinSetupWizard::runningSetup(), setup);
        QVERIFY(wizard->isVisible());
        // Returns true because the wizard is visible again.
        QVERIFY(TallowinSetupWizard::bringWizardToFrontIfVisible());
    }

    // Closing the wizard on its first page reports 0 and leaves no account.
    void testClosedWizardSavesNothing()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        // Closing counts as a rejection: the receiver gets result 0 and the running setup is
        // cleared.
        wizard->close();
        QTRY_VERIFY(_f->receiver.result.has_value());
        QCOMPARE(*_f->receiver.result, 0);
        QVERIFY(!TallowinSetupWizard::runningSetup());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        // The config file path is still set, but no account was written.
        QVERIFY(!ConfigFile().configFile().isEmpty());
    }

    void testAddressCleaning_data()
    {
        // Each row pairs the typed address with the address expected after editing ends.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        // A trailing "index.php" is removed and the slash before it is kept, both at the root and
        // below a path.
        QTest::newRow("index.php") << "https://cloud.example.org/index.php" << "https://cloud.example.org/";
        QTest::newRow("slash before index.php stays") << "https://cloud.example.org/x/index.php" << "https://cloud.example.org/x/";
        QTest::newRow("host") << "cloud.example.org" << "https://cloud.example.org";
        QTest::newRow("host:port") << "cloud.example.org:8443" << "https://cloud.example.org:8443";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("scheme kept") << "http://cloud.example.org" << "http://cloud.example.org";
    }
    void testAddressCleaning()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        auto *wizard = _f->start();
        QVERIFY(wizard);
        auto *edit = Fixture::child<QLineEdit>(wizard, "leUrl");
        edit->setText(typed);
        // The signal is emitted directly instead of moving the focus, so the cleaning runs without
        // a window manager.
        emit edit->editingFinished();
        QCOMPARE(edit->text(), cleaned);
        // An empty address stays empty, and its scheme is not compared.
        if (!cleaned.isEmpty()) {
            QCOMPARE(QUrl::fromUserInput(edit->text()).scheme(), QUrl(cleaned).scheme());
        }
    }

    // The address typed into the focused field key by key, as a user types it on a desktop with
    // a window manager: the field shows the keys and keeps the focus while the user types and
    // clears it; the address is cleaned only when editing ends (focus out).
    void testTypingTheAddress()
    {
        // When there is no desktop with a window manager available, the test returns here without
        // checking anything.
        if (!TestUtils::runOnDesktop("testTypingTheAddress", { .windowManager = true })) {
            return;
        }
        QVERIFY(TestUtils::DesktopInput::available());
        auto *wizard = _f->startActive();
        QVERIFY(wizard);
        auto *edit = Fixture::child<QLineEdit>(wizard, "leUrl");
        QTRY_VERIFY(edit->hasFocus());
        screenshot(wizard, QStringLiteral("wizard-address-0-empty"));

        // Typing a bare IP address enables Next before any cleaning has happened.
        typeKeyByKey(edit, QString(), QStringLiteral("127.0.0.1"));
        // typeKeyByKey fails only inside itself, so the test stops here instead of typing into a
        // field that lost focus.
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        screenshot(wizard, QStringLiteral("wizard-address-1-typed"));

        // Ctrl+A followed by BackSpace clears the whole field, and the focus stays in it.
        TestUtils::DesktopInput::pressKeys(QStringLiteral("ctrl+a"));
        TestUtils::DesktopInput::pressKeys(QStringLiteral("BackSpace"));
        QTRY_COMPARE(edit->text(), QString());
        QVERIFY(edit->hasFocus());
        screenshot(wizard, QStringLiteral("wizard-address-2-cleared"));

        typeKeyByKey(edit, QString(), QStringLiteral("http://host"));
        if (QTest::currentTestFailed()) {
            return;
        }
        screenshot(wizard, QStringLiteral("wizard-address-3-scheme-typed"));

        // Leaving the field ends the editing: a scheme typed stays, a missing one is added.
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(!edit->hasFocus());
        // Typed with a scheme, the address survives leaving the field unchanged.
        QTRY_COMPARE(edit->text(), QStringLiteral("http://host"));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        TestUtils::DesktopInput::pressKeys(QStringLiteral("ctrl+a"));
        TestUtils::DesktopInput::pressKeys(QStringLiteral("BackSpace"));
        typeKeyByKey(edit, QString(), QStringLiteral("cloud.example.org"));
        if (QTest::currentTestFailed()) {
            return;
        }
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(edit->text(), QStringLiteral("https://cloud.example.org"));
        screenshot(wizard, QStringLiteral("wizard-address-4-left"));

        // Return ends the editing as well and asks for the server; its error tells the cause,
        // and the next key clears it.
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        TestUtils::DesktopInput::pressKeys(QStringLiteral("ctrl+a"));
        TestUtils::DesktopInput::pressKeys(QStringLiteral("BackSpace"));
        typeKeyByKey(edit, QString(), QStringLiteral("host.invalid"));
        if (QTest::currentTestFailed()) {
            return;
        }
        // Return cleans the address and starts the probe. The ".invalid" host cannot resolve, so
        // the probe fails with a host-not-found error.
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Return"));
        QTRY_COMPARE(edit->text(), QStringLiteral("https://host.invalid"));
        auto *page = wizard->page(TallowinWizard::PageServerAddress);
        TWC_TRY_VERIFY(!Fixture::visibleError(page).isEmpty());
        QCOMPARE(Fixture::visibleError(page),
            QStringLiteral("Failed to connect to the server at https://host.invalid:<br/>Host host.invalid not found"));
        // After the failure the wizard stays on the address page and gives the focus back to the
        // field.
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
        QTRY_VERIFY(edit->hasFocus());
        screenshot(wizard, QStringLiteral("wizard-address-5-error"));
        // One more key after the error clears the error text.
        typeKeyByKey(edit, QStringLiteral("https://host.invalid"), QStringLiteral("x"));
        QCOMPARE(Fixture::visibleError(page), QString());
        screenshot(wizard, QStringLiteral("wizard-address-6-edited"));
    }

    // An address without a host is refused at once, without a probe.
    void testAddressWithoutHost()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        // Requests are counted only after this mark, so earlier traffic from the fixture does not
        // count.
        const int mark = _f->server->requestMark();
        Fixture::enterAddress(wizard, QStringLiteral("https://"));
        QCOMPARE(Fixture::visibleError(wizard->page(TallowinWizard::PageServerAddress)),
            QStringLiteral("Server address does not seem to be valid"));
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
        // The page still counts as complete, so Next stays available and the user only has to fix
        // the address.
        QVERIFY(wizard->page(TallowinWizard::PageServerAddress)->isComplete());
        // No request under "/" after the mark shows that no probe reached the server.
        QCOMPARE(_f->server->requestCount({}, QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
    }

    // Leaving and re-entering page 1 binds the proxy button once.
    void testProxyButtonBoundOnce()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        // Two restarts enter the address page two more times. Each entry is a chance to connect
        // the proxy button again.
        wizard->setStartId(TallowinWizard::PageServerAddress);
        wizard->restart();
        wizard->restart();
        Fixture::child<QLineEdit>(wizard, "leUrl")->setText(QStringLiteral("https://cloud.example.org"));
        auto *setupPage = qobject_cast<TallowinSetupPage *>(wizard->page(TallowinWizard::PageServerAddress));
        int opened = 0;
        // Every proxy dialog that appears is counted and rejected at once, so nothing is changed.
        TestUtils::ModalDriver driver([&opened](QWidget *window) {
            ++opened;
            qobject_cast<QDialog *>(window)->reject();
        });
        // The button is enabled by hand so that click() acts on it.
        wizard->button(QWizard::CustomButton3)->setEnabled(true);
        wizard->button(QWizard::CustomButton3)->click();
        QTRY_COMPARE(opened, 1);
        // Runs the pending events, so a second connected slot would get its chance to open another
        // dialog before the count is checked.
        QTest::qWait(0);
        QCOMPARE(driver.shown(), 1);
        QVERIFY(setupPage->proxySettingsDialog());
        // Rejecting the dialog leaves the page's proxy record at its default value.
        QCOMPARE(setupPage->proxySettings(), Proxy());
    }

    // Consent: the setting after each way through the two pages.
    void testConsent_data()
    {
        // "path" is a comma-separated list of steps run in order: agree, settings, check,
        // necessary, save and back.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sendData");
        QTest::addColumn<int>("landsOn");
        // Agreeing or saving with the box checked sets sendData. Both lead to page 8.
        QTest::newRow("agree") << "agree" << true << 8;
        QTest::newRow("settings, save checked") << "settings,check,save" << true << 8;
        QTest::newRow("settings, save unchecked") << "settings,save" << false << 8;
        // Back from the settings page returns to page 4 and drops the check. When the settings are
        // opened again, the box starts unchecked.
        QTest::newRow("settings, back") << "settings,check,back" << false << 4;
        QTest::newRow("settings, back, settings: unchecked again") << "settings,check,back,settings,save" << false << 8;
        // Clicking the necessary-data box leaves it checked and does not turn on sendData.
        QTest::newRow("necessary stays") << "settings,necessary,save" << false << 8;
        // An empty path runs no steps at all, so this row checks the state after merely entering
        // page 4.
        QTest::newRow("only opened") << "" << false << 4;
    }
    void testConsent()
    {
        QFETCH(QString, path);
        QFETCH(bool, sendData);
        QFETCH(int, landsOn);
        // Consent is set to true before each of the two places expected to clear it, so that each
        // clearing is observed on its own.
        ConfigFile().setSendData(true);
        TallowinWizard wizard;
        QVERIFY(!ConfigFile().sendData()); // building the wizard withdraws consent
        ConfigFile().setSendData(true);
        wizard.setStartId(TallowinWizard::PageDataProtection);
        wizard.restart();
        QVERIFY(!ConfigFile().sendData()); // so does entering page 4
        auto *settingsPage = wizard.page(TallowinWizard::PageDataProtectionSettings);
        // SkipEmptyParts turns the empty path into zero steps instead of one empty step.
        for (const auto &step : path.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("agree")) {
                Fixture::child<QPushButton>(&wizard, "agreeButton")->click();
            } else if (step == QLatin1String("settings")) {
                Fixture::child<QPushButton>(&wizard, "settingsButton")->click();
            } else if (step == QLatin1String("check")) {
                Fixture::child<QCheckBox>(settingsPage, "anonymousDataCheckBox")->setChecked(true);
            } else if (step == QLatin1String("necessary")) {
                Fixture::child<QCheckBox>(settingsPage, "necessaryDataCheckBox")->click();
                QVERIFY(Fixture::child<QCheckBox>(settingsPage, "necessaryDataCheckBox")->isChecked());
            } else if (step == QLatin1String("save")) {
                Fixture::child<QPushButton>(settingsPage, "saveButton")->click();
            } else if (step == QLatin1String("back")) {
                Fixture::child<QPushButton>(settingsPage, "backButton")->click();
                // Back leaves the settings page with the anonymous-data box unchecked again.
                QVERIFY(!Fixture::child<QCheckBox>(settingsPage, "anonymousDataCheckBox")->isChecked());
            }
        }
        QCOMPARE(ConfigFile().sendData(), sendData);
        QCOMPARE(wizard.currentId(), landsOn);
    }

    // The proxy dialog: what OK allows and which record it hands back.
    void testProxyDialog()
    {
        // The dialog starts with the default record, which selects "no proxy".
        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.org")), Proxy());
        auto *ok = Fixture::child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        auto *manual = Fixture::child<QRadioButton>(&dialog, "manualProxyRadioButton");
        auto *host = Fixture::child<QLineEdit>(&dialog, "hostLineEdit");
        auto *auth = Fixture::child<QCheckBox>(&dialog, "authRequiredcheckBox");
        auto *user = Fixture::child<QLineEdit>(&dialog, "userLineEdit");
        auto *password = Fixture::child<QLineEdit>(&dialog, "passwordLineEdit");
        auto *localhost = Fixture::child<QLabel>(&dialog, "labelLocalhost");
        dialog.show();

        QVERIFY(Fixture::child<QRadioButton>(&dialog, "noProxyRadioButton")->isChecked());
        QVERIFY(!Fixture::child<QWidget>(&dialog, "manualSettings")->isVisible());
        // With no proxy selected, OK is enabled and the manual settings stay hidden.
        QVERIFY(ok->isEnabled());

        manual->setChecked(true);
        // Manual mode without a host disables OK and marks the host field with a red border.
        // Typing a host re-enables OK and clears the border.
        QVERIFY(!ok->isEnabled());
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));
        host->setText(QStringLiteral("proxy.example.org"));
        QVERIFY(ok->isEnabled());
        QVERIFY(host->styleSheet().isEmpty());

        auth->setChecked(true);
        user->setText(QStringLiteral("carol"));
        // Requiring authentication with a user name but no password disables OK and marks the
        // password field.
        QVERIFY(!ok->isEnabled());
        QCOMPARE(password->styleSheet(), QStringLiteral("border: 1px solid red"));
        auth->setChecked(false);
        QVERIFY(!localhost->isVisible());

        dialog.setServerUrl(QUrl(QStringLiteral("https://127.0.0.2:8443")));
        QVERIFY(localhost->isVisible());
        Fixture::child<QRadioButton>(&dialog, "systemProxyRadioButton")->setChecked(true);
        QVERIFY(!localhost->isVisible());
        manual->setChecked(true);

        auto *type = Fixture::child<QComboBox>(&dialog, "typeComboBox");
        // The combo box items carry the QNetworkProxy type as int data, so the item is looked up
        // by that value.
        type->setCurrentIndex(type->findData(static_cast<int>(QNetworkProxy::Socks5Proxy)));
        Fixture::child<QSpinBox>(&dialog, "portSpinBox")->setValue(1080);
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        ok->click();
        // OK emits proxySettingsAccepted exactly once, and the record is taken from the first
        // argument of that signal.
        QCOMPARE(accepted.size(), 1);
        const auto record = accepted.first().first().value<Proxy>();
        QCOMPARE(record.type, QNetworkProxy::Socks5Proxy);
        QCOMPARE(record.host, QStringLiteral("proxy.example.org"));
        QCOMPARE(record.port, quint16(1080));
        QCOMPARE(record.authentication, 1);
    }

    // The connection-method dialog: each button ends it with its own code; the failed address
    // shows escaped, and plain HTTP can be withheld.
    void testConnectionMethodDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        // Each button maps to its own result code, which both finished() and result() report.
        QTest::newRow("other address") << QStringLiteral("btnBack") << int(TallowinConnectionMethodDialog::Back);
        QTest::newRow("plain http") << QStringLiteral("btnNoTLS") << int(TallowinConnectionMethodDialog::RetryWithoutTls);
        QTest::newRow("client certificate") << QStringLiteral("btnClientSideTLS") << int(TallowinConnectionMethodDialog::ClientSideTls);
    }
    void testConnectionMethodDialog()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        TallowinConnectionMethodDialog dialog;
        // The "&" in the failed address must appear as "&amp;" inside the label's <em> text.
        dialog.setFailedUrl(QUrl(QStringLiteral("https://cloud.example.org/?a=1&b=2")));
        const QString text = Fixture::child<QLabel>(&dialog, "label")->text();
        QVERIFY2(text.contains(QStringLiteral("<em>https://cloud.example.org/?a=1&amp;b=2</em>")), qPrintable(text));
        auto *noTls = Fixture::child<QPushButton>(&dialog, "btnNoTLS");
        // Withholding plain HTTP disables its button, and enabling it restores the button.
        dialog.setRetryWithoutTlsEnabled(false);
        QVERIFY(!noTls->isEnabled());
        dialog.setRetryWithoutTlsEnabled(true);
        QVERIFY(noTls->isEnabled());
        QSignalSpy finished(&dialog, &QDialog::finished);
        // open() shows the dialog without blocking, so the click below can be delivered.
        dialog.open();
        Fixture::child<QPushButton>(&dialog, qPrintable(button))->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
        QCOMPARE(dialog.result(), result);
    }

    // Cancel keeps the page's record.
    void testProxyDialogCancelKeepsRecord()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::child<QLineEdit>(wizard, "leUrl")->setText(QStringLiteral("https://cloud.example.org"));
        auto *setupPage = qobject_cast<TallowinSetupPage *>(wizard->page(TallowinWizard::PageServerAddress));
        // Selects what the driver does with each dialog: fill in a manual proxy and press OK, or
        // switch to system proxy and reject.
        bool accept = true;
        TestUtils::ModalDriver driver([&accept](QWidget *window) {
            auto *dialog = qobject_cast<WizardProxySettingsDialog *>(window);
            // System proxy is checked only on the reject path. This edits the dialog before
            // Cancel, so Cancel is shown to discard those edits.
            Fixture::child<QRadioButton>(dialog, "systemProxyRadioButton")->setChecked(!accept);
            if (accept) {
                Fixture::child<QRadioButton>(dialog, "manualProxyRadioButton")->setChecked(true);
                Fixture::child<QLineEdit>(dialog, "hostLineEdit")->setText(QStringLiteral("proxy.example.org"));
                Fixture::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
            } else {
                dialog->reject();
            }
        });
        wizard->button(QWizard::CustomButton3)->setEnabled(true);
        wizard->button(QWizard::CustomButton3)->click();
        // The accepted manual record has the typed host and, since no type was chosen, the HTTP
        // proxy type.
        QTRY_COMPARE(setupPage->proxySettings().host, QStringLiteral("proxy.example.org"));
        QCOMPARE(setupPage->proxySettings().type, QNetworkProxy::HttpProxy);
        accept = false;
        wizard->button(QWizard::CustomButton3)->click();
        // The second click reuses the dialog kept by the page, which closes on reject.
        QTRY_COMPARE(driver.shown(), 2);
        QTRY_VERIFY(!setupPage->proxySettingsDialog()->isVisible());
        // The type is still HTTP proxy, so the cancelled switch to system proxy did not reach the
        // page's record.
        QCOMPARE(setupPage->proxySettings().type, QNetworkProxy::HttpProxy);
    }
};

QTEST_MAIN(TestWizardFrame)
#include "test_wizardframe.moc"
