// The main road: the browser login through the whole wizard against the loopback TLS server,
// with the real account and folder registries and the keychain.

#include "wizardfixture.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "keyring.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QUrlQuery>

using namespace TWC;
using WizardFixture::Fixture;

// Drives the setup wizard end to end. Each test gets a fresh Fixture in init, and https links
// opened through QDesktopServices go to a URL recorder instead of a browser. logIn and logInOn
// reach the data-protection page: they enter the address, wait for the login link to be recorded,
// approve the login flow on the server and signal activation. Tests then finish, skip, cancel or
// close the wizard and check the receiver's result, the account and folder registries, the config
// file, the server's recorded requests and its issued app passwords. cleanup unsets the handler
// before destroying the fixture.
class TestWizardBrowser : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    // Collects the URLs the wizard opens. Tests read the first one as the login link.
    TestUtils::UrlRecorder _recorder;

    // Address, then the browser login approved as the user would; up to the consent page.
    TallowinWizard *logIn()
    {
        // A null wizard from start is passed on, so the caller's QVERIFY fails.
        auto *wizard = _f->start();
        return wizard ? logInOn(wizard) : nullptr;
    }

    // Kept apart from logIn so a test can log in again on a wizard that went back to the address
    // page. Returns null on any timeout or failed approval.
    TallowinWizard *logInOn(TallowinWizard *wizard)
    {
        // The wait below treats any recorded URL as this attempt's link, so a link left from an
        // earlier login would let it pass too soon.
        _recorder.urls.clear();
        Fixture::enterAddress(wizard, _f->typedAddress());
        if (!QTest::qWaitFor([&] { return wizard->currentId() == TallowinWizard::PageBrowserLogin && !_recorder.urls.isEmpty(); }, TestUtils::scaledMs(20000))) {
            return nullptr;
        }
        // An empty result from the approval is treated as a failed login.
        if (_f->server->approveLoginFlow(_f->server->user()).isEmpty()) {
            return nullptr;
        }
        emit wizard->onActivate(); // back from the browser: poll at once
        // Reaching this page means the poll saw the approved login.
        if (!QTest::qWaitFor([&] { return wizard->currentId() == TallowinWizard::PageDataProtection; }, TestUtils::scaledMs(20000))) {
            return nullptr;
        }
        return wizard;
    }

private slots:
    void init()
    {
        // QVERIFY ends the test here if the fixture could not be set up.
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        // Sends every https link to the recorder's open slot, so the login link is captured and no
        // browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open");
        _recorder.urls.clear();
    }
    void cleanup()
    {
        // Unset before the fixture goes, so no later test sends links to this recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        _f.reset();
    }

    void testMainRoad_data()
    {
        QTest::addColumn<bool>("viaSettings");
        QTest::newRow("agree") << false;
        QTest::newRow("settings, save unchecked") << true;
    }
    void testMainRoad()
    {
        QFETCH(bool, viaSettings);
        // When runInKeyring returns false, the row ends here without a failure. The key joins the
        // test name and the data tag, so each row gets its own.
        if (!TestUtils::runInKeyring((QByteArray("testMainRoad:") + QTest::currentDataTag()).constData())) {
            return;
        }
        auto *wizard = logIn();
        QVERIFY(wizard);
        QVERIFY(!_f->folderMan->isSyncEnabled());
        const QUrl link = _recorder.urls.first();
        QVERIFY2(link.path().contains(QStringLiteral("/login/v2/flow/")), qPrintable(link.toString()));
        // The login link must not carry the user name as a query item.
        QVERIFY(!QUrlQuery(link).hasQueryItem(QStringLiteral("user")));

        if (viaSettings) {
            Fixture::child<QPushButton>(wizard, "settingsButton")->click();
            Fixture::child<QPushButton>(wizard->page(TallowinWizard::PageDataProtectionSettings), "saveButton")->click();
        } else {
            Fixture::child<QPushButton>(wizard, "agreeButton")->click();
        }
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
        const QString proposed = wizard->property("localFolder").toString();
        // The proposed folder is the home directory plus the app name, e.g. home "/home/u" gives
        // "/home/u/<appName>".
        QCOMPARE(proposed, QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName());

        // Requests are counted only from this mark, so the checks below see just what finishing
        // sends.
        const int mark = _f->server->requestMark();
        auto *finish = wizard->button(QWizard::FinishButton);
        TWC_TRY_VERIFY(finish->isEnabled());
        finish->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        QCOMPARE(*_f->receiver.result, 1);
        QVERIFY(!_f->receiver.syncEnabledAtEnd);
        QVERIFY(QFileInfo(proposed).isDir());
        // No MKCOL on any path under "/" (prefix match), and exactly one HEAD on the files root:
        // the remote folder is checked, not created.
        QCOMPARE(_f->server->requestCount("MKCOL", QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_f->server->requestCount("HEAD", QStringLiteral("/remote.php/dav/files/alice/"), mark), 1);

        // sendData is on only in the agree row.
        QCOMPARE(ConfigFile().sendData(), !viaSettings);
        QFile settings(ConfigFile().configFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray text = settings.readAll();
        // The saved config names the web-flow login and the server's user.
        QVERIFY(text.contains("webflow"));
        QVERIFY(text.contains(_f->server->user().toUtf8()));
        QCOMPARE(_f->folderMan->map().size(), 1);
    }

    // Left on each later page: closing saves nothing; skipping the folder configuration saves
    // the account without a folder.
    void testLeftOnAPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("skip");
        QTest::newRow("closed on the address page") << int(TallowinWizard::PageServerAddress) << false;
        QTest::newRow("closed on data protection") << int(TallowinWizard::PageDataProtection) << false;
        QTest::newRow("closed on its settings") << int(TallowinWizard::PageDataProtectionSettings) << false;
        QTest::newRow("closed on the folder page") << int(TallowinWizard::PageAdvancedSetup) << false;
        QTest::newRow("folders skipped") << int(TallowinWizard::PageAdvancedSetup) << true;
    }
    void testLeftOnAPage()
    {
        QFETCH(int, page);
        QFETCH(bool, skip);
        TallowinWizard *wizard = nullptr;
        // The address page needs no login. The other rows log in to the data-protection page, then
        // click on to their page.
        if (page == TallowinWizard::PageServerAddress) {
            wizard = _f->start();
        } else {
            wizard = logIn();
        }
        QVERIFY(wizard);
        if (page == TallowinWizard::PageDataProtectionSettings) {
            Fixture::child<QPushButton>(wizard, "settingsButton")->click();
        } else if (page == TallowinWizard::PageAdvancedSetup) {
            Fixture::child<QPushButton>(wizard, "agreeButton")->click();
        }
        QCOMPARE(wizard->currentId(), page);
        if (skip) {
            // CustomButton1 skips the folder configuration; every other row closes the window.
            wizard->button(QWizard::CustomButton1)->click();
        } else {
            wizard->close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        // Skipping gives result 1 and one account; closing gives 0 and none. No row adds a folder.
        QCOMPARE(*_f->receiver.result, skip ? 1 : 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), skip ? 1 : 0);
        QVERIFY(_f->folderMan->map().isEmpty());
        QFile settings(ConfigFile().configFile());
        // When nothing was saved the config file may not open; that counts as empty text.
        const QByteArray text = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        QCOMPARE(text.contains("webflow"), skip);
        QTRY_VERIFY(!TallowinSetupWizard::runningSetup());
        // The app password of a login the wizard drops would stay valid on the server, where
        // nothing else will ever use or remove it: the wizard revokes it with the password itself.
        const auto issued = _f->server->appPasswords();
        // An app password exists only once a login was approved, so every row except the address
        // page has exactly one.
        QCOMPARE(issued.size(), page == TallowinWizard::PageServerAddress ? 0 : 1);
        if (!issued.isEmpty()) {
            // The password is revoked exactly when the window was closed. Skipping keeps it for
            // the saved account, and then no DELETE is sent.
            QTRY_COMPARE_WITH_TIMEOUT(_f->server->appPasswords().first().revoked, !skip, TestUtils::scaledMs(20000));
            QCOMPARE(_f->server->recordedRequestsTo("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword")).size(), skip ? 0 : 1);
        }
    }

    // "Cancel" on the folder page starts over on the address page with the window open; the
    // login it dropped is revoked, and the next login is the one the account keeps.
    void testCancelOnTheFolderPage()
    {
        auto *wizard = logIn();
        QVERIFY(wizard);
        Fixture::child<QPushButton>(wizard, "agreeButton")->click();
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
        // CustomButton2 is the folder page's cancel.
        wizard->button(QWizard::CustomButton2)->click();
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));
        QVERIFY(wizard->isVisible());
        QVERIFY(!_f->receiver.result.has_value());
        // value(0) yields a default entry while no password exists, so this keeps waiting until
        // the first one appears and is revoked.
        QTRY_VERIFY_WITH_TIMEOUT(_f->server->appPasswords().value(0).revoked, TestUtils::scaledMs(20000));

        // Logs in again on the same window, which must come back unchanged.
        QCOMPARE(logInOn(wizard), wizard);
        Fixture::child<QPushButton>(wizard, "agreeButton")->click();
        wizard->button(QWizard::CustomButton1)->click(); // skip the folder
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        QCOMPARE(*_f->receiver.result, 1);
        const auto issued = _f->server->appPasswords();
        // Two logins issued two passwords: the dropped one was revoked with the single DELETE, and
        // the account keeps the second.
        QCOMPARE(issued.size(), 2);
        QVERIFY(issued.at(0).revoked);
        QVERIFY(!issued.at(1).revoked);
        QCOMPARE(_f->server->recordedRequestsTo("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword")).size(), 1);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first()->account()->credentials()->password(), issued.at(1).password);
    }

    // Closing the wizard on the browser-login page saves nothing.
    void testClosedOnBrowserLogin()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, _f->typedAddress());
        // The login is never approved, so no app password is issued before the close.
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageBrowserLogin), TestUtils::scaledMs(20000));
        wizard->close();
        // QTRY_VERIFY with its default timeout, unlike the scaled waits elsewhere.
        QTRY_VERIFY(_f->receiver.result.has_value());
        QCOMPARE(*_f->receiver.result, 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_f->folderMan->map().isEmpty());
    }
};

// QTEST_MAIN builds the application and runs every private slot, calling init before and cleanup
// after each test.
QTEST_MAIN(TestWizardBrowser)
#include "test_wizardbrowser.moc"
