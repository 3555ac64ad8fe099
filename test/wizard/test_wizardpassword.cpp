// The password login through the whole wizard, against the loopback TLS server with the real
// account and folder registries: the account and its folder are saved, and neither the typed
// password nor any other secret reaches the settings file or a log file.

#include "wizardfixture.h"

#include "config/logger.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "folders/folder.h"
#include "keyring.h"
#include "synctree.h"
#include "urlrecorder.h"
#include "accounts/accountstate.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace TWC;
using WizardFixture::Fixture;

namespace {

struct AuthRow
{
    // Server faults to inject before the login. Each fault's headers may contain %PORT.
    QList<TestUtils::TestServer::Fault> faults = {};
    bool unsignedTerms = false;
    // When the login is refused, the row expects an error on the password page instead of a move
    // to another page.
    int page = TallowinWizard::PageAdvancedSetup; // where the login leads; the password page: an error
    // The path the pending account's URL must end up with. The default empty path is the server
    // root.
    QString accountPath = {};
};

// The credentials check's PROPFIND of the user's DAV root, `prefix` before it, answered with a
// redirect to `location` (a path is taken on the test server).
TestUtils::TestServer::Fault davRedirect(const QString &prefix, const QString &location)
{
    // Exact match keeps the fault on the one PROPFIND path, so other requests are answered
    // normally.
    TestUtils::TestServer::Fault fault;
    fault.method = "PROPFIND";
    // With prefix "/cloud" the matched path becomes "/cloud/remote.php/dav/files/alice/".
    fault.path = prefix + QStringLiteral("/remote.php/dav/files/alice/");
    fault.match = TestUtils::TestServer::Fault::Match::Exact;
    fault.status = 301;
    fault.headers = { { "Location", location.toUtf8() } };
    return fault;
}

} // namespace

Q_DECLARE_METATYPE(AuthRow)

class TestWizardPassword : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    // Created only by logEverythingToFile(). checkNoSecretStored() uses it without a null check,
    // so a test must call that first.
    std::unique_ptr<WizardFixture::SecretLog> _log;

    void logEverythingToFile() { _log = std::make_unique<WizardFixture::SecretLog>(); }

    void checkNoSecretStored(const QStringList &secrets)
    {
        bool anyFile = false;
        // anyFile shows that at least one file was scanned. Without it, an empty scan would pass
        // as "no secret found".
        const QStringList holding = _log->filesHolding({ _f->configFolder() }, secrets, &anyFile);
        QVERIFY(anyFile);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' ')) + QStringLiteral(" holds a secret")));
    }

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        // Every test in this class starts from the fixture's askForBasic() setup.
        _f->askForBasic();
    }

    void cleanup()
    {
        // The log is dropped before the fixture that owns the config folder it scans.
        _log.reset();
        _f.reset();
    }

    void testPasswordLoginEndToEnd()
    {
        // When the keyring cannot be used, the test returns here without checking anything.
        if (!TestUtils::runInKeyring("testPasswordLoginEndToEnd")) {
            return;
        }
        // Logging must be on before the wizard starts, so that every line it writes goes to files
        // the secret scan covers.
        logEverythingToFile();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        // Sync stays off while the wizard runs, and the receiver reports it still off at the end.
        QVERIFY(!_f->folderMan->isSyncEnabled());
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));

        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        // The pending account takes the server's URL as the probe found it, not the typed address.
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());

        Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), TestUtils::scaledMs(20000));
        // The folder page proposes a local folder under the home directory. After Finish, the
        // folder is registered with a trailing slash.
        const QString proposed = wizard->property("localFolder").toString();
        QVERIFY2(proposed.startsWith(QDir::homePath()), qPrintable(proposed));

        auto *finish = wizard->button(QWizard::FinishButton);
        TWC_TRY_VERIFY(finish->isEnabled());
        finish->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        // Finish reports 1 and saves exactly one account and one folder.
        QCOMPARE(*_f->receiver.result, 1);
        QVERIFY(!_f->receiver.syncEnabledAtEnd);

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->url(), _f->server->url());
        QCOMPARE(account->davUser(), _f->server->user());
        QCOMPARE(_f->folderMan->map().size(), 1);
        const auto *folder = _f->folderMan->map().first();
        QCOMPARE(folder->path(), proposed + QLatin1Char('/'));
        QVERIFY(QFileInfo(proposed).isDir());

        const QByteArray settings = WizardFixture::readAll(ConfigFile().configFile());
        // The settings file holds the user name and the host but, as the scan below checks, not
        // the password.
        QVERIFY(settings.contains(_f->server->user().toUtf8()));
        QVERIFY(settings.contains("127.0.0.1"));
        checkNoSecretStored({ _f->server->password() });
    }

    // The address, the user name and the password typed key by key into the focused fields, as
    // a user types them on a desktop with a window manager: each field keeps the focus and every
    // key, Return goes on, and the typed login reaches the folder page.
    void testTypedLogin()
    {
        if (!TestUtils::runOnDesktop("testTypedLogin", { .windowManager = true })) {
            return;
        }
        QVERIFY(TestUtils::DesktopInput::available());
        auto *wizard = _f->startActive();
        QVERIFY(wizard);
        const auto typeInto = [](QLineEdit *edit, const QString &text) {
            QTRY_VERIFY(edit->hasFocus());
            // Types one character per step. For "abc" at typed = 3, "c" is typed and the field
            // must read "abc".
            for (qsizetype typed = 1; typed <= text.size(); ++typed) {
                TestUtils::DesktopInput::typeText(text.mid(typed - 1, 1));
                QTRY_COMPARE(edit->text(), text.left(typed));
                QVERIFY2(edit->hasFocus(), qPrintable(edit->objectName()));
            }
        };
        typeInto(Fixture::child<QLineEdit>(wizard, "leUrl"), _f->typedAddress());
        if (QTest::currentTestFailed()) {
            return;
        }
        // Return on the address page starts the probe, which moves on to the password page.
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        typeInto(Fixture::child<QLineEdit>(wizard, "leUsername"), _f->server->user());
        if (QTest::currentTestFailed()) {
            return;
        }
        // Tab moves the focus from the user name to the password field, where typeInto waits for
        // it.
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Tab"));
        typeInto(Fixture::child<QLineEdit>(wizard, "lePassword"), _f->server->password());
        if (QTest::currentTestFailed()) {
            return;
        }
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), TestUtils::scaledMs(20000));
        QCOMPARE(wizard->pendingAccount()->davUser(), _f->server->user());
    }

    // After the wizard the new folder's first sync brings the server's files down, and the
    // account restored from the settings file and the keychain, as after a restart, connects
    // without asking.
    void testFirstSyncAndRestart()
    {
        if (!TestUtils::runInKeyring("testFirstSyncAndRestart")) {
            return;
        }
        // Seeds the user's files on the server so the first sync has something to bring down.
        QVERIFY(_f->server->makeDir(_f->server->user(), QStringLiteral("Documents")));
        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("Documents/welcome.txt"), "hello"));
        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("top.txt"), "top"));
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), TestUtils::scaledMs(20000));
        auto *finish = wizard->button(QWizard::FinishButton);
        TWC_TRY_VERIFY(finish->isEnabled());
        finish->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        QCOMPARE(*_f->receiver.result, 1);

        auto *state = AccountManager::instance()->accounts().first().data();
        // The account must be connected before the folder is scheduled.
        state->checkConnectivity();
        TWC_TRY_COMPARE(state->state(), AccountState::Connected);
        auto *folder = _f->folderMan->map().first();
        QSignalSpy synced(folder, &Folder::syncFinished);
        _f->folderMan->setSyncEnabled(true);
        _f->folderMan->scheduleFolder(folder);
        // Waits up to a scaled 60 seconds for the first syncFinished.
        QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty(), TestUtils::scaledMs(60000));

        const auto expected = TestUtils::SyncTree::parse(
            { QStringLiteral("Documents/"), QStringLiteral("Documents/welcome.txt=hello"), QStringLiteral("top.txt=top") });
        // Entries starting with a dot are left out of the local tree, so only the seeded files are
        // compared.
        const auto notSynced = [](const QString &path) { return path.startsWith(QLatin1Char('.')); };
        const QString localDiff = TestUtils::SyncTree::diff(TestUtils::SyncTree::fromFolder(folder->path(), notSynced), expected);
        QVERIFY2(localDiff.isEmpty(), qPrintable(localDiff));
        // The server tree is compared with the same expectation, so the sync changed nothing on
        // the server.
        const QString serverDiff = TestUtils::SyncTree::diff(TestUtils::SyncTree::fromFolder(_f->server->userDir()), expected);
        QVERIFY2(serverDiff.isEmpty(), qPrintable(serverDiff));

        // A restart: folders and accounts dropped from memory, then read back.
        _f->folderMan.reset();
        AccountManager::instance()->shutdown();
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        _f->folderMan = std::make_unique<FolderMan>();
        QCOMPARE(AccountManager::instance()->restore(), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        auto *restored = AccountManager::instance()->accounts().first().data();
        QCOMPARE(restored->account()->url(), _f->server->url());
        // The restored account connects with the credentials from the keychain and does not ask
        // for them.
        restored->checkConnectivity();
        TWC_TRY_COMPARE(restored->state(), AccountState::Connected);
    }

    void testWrongPasswordIsRefused()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        Fixture::enterPassword(wizard, _f->server->user(), QStringLiteral("not-the-password"));
        auto *page = wizard->page(TallowinWizard::PagePassword);
        // A wrong password keeps the wizard on the password page with an error. The error links to
        // the server's address, and no result is reported.
        QTRY_VERIFY_WITH_TIMEOUT(!Fixture::visibleError(page).isEmpty(), TestUtils::scaledMs(20000));
        const QString error = Fixture::visibleError(page);
        QVERIFY2(error.startsWith(QStringLiteral("Access forbidden by server.")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("<a href=\"%1\">").arg(_f->server->url().toString())));
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PagePassword));
        QVERIFY(!_f->receiver.result);
    }

    // Where the credentials check goes when its PROPFIND is redirected: to a new base on the
    // same origin once, and nowhere else; a 403 of the terms app leads to the terms page and a
    // 404 counts as success.
    void testAuthenticatedRedirect_data()
    {
        QTest::addColumn<AuthRow>("row");
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/");
        // One move to "/cloud" is followed, and the account ends up based on "/cloud".
        QTest::newRow("new base: moved once") << AuthRow { .faults = { davRedirect({}, QStringLiteral("/cloud") + dav) },
            .accountPath = QStringLiteral("/cloud") };
        // The test server answers the second new base with 404, which counts as success.
        QTest::newRow("second move followed") << AuthRow {
            .faults = { davRedirect({}, QStringLiteral("/cloud") + dav), davRedirect(QStringLiteral("/cloud"), QStringLiteral("/cloud/again") + dav) },
            .accountPath = QStringLiteral("/cloud/again") };
        // A move back to the base tried first is refused. The account keeps the "/cloud" base from
        // the first move.
        QTest::newRow("back to a base tried before refused") << AuthRow {
            .faults = { davRedirect({}, QStringLiteral("/cloud") + dav), davRedirect(QStringLiteral("/cloud"), dav) },
            .page = TallowinWizard::PagePassword, .accountPath = QStringLiteral("/cloud") };
        // A move to another host or to plain http is refused, and the account stays at the root.
        QTest::newRow("other host refused") << AuthRow { .faults = { davRedirect({}, QStringLiteral("https://localhost:%PORT/cloud") + dav) },
            .page = TallowinWizard::PagePassword };
        QTest::newRow("http refused") << AuthRow { .faults = { davRedirect({}, QStringLiteral("http://127.0.0.1:%PORT/cloud") + dav) },
            .page = TallowinWizard::PagePassword };
        // A target that does not end in the DAV path is refused as well.
        QTest::newRow("not below the DAV path refused") << AuthRow { .faults = { davRedirect({}, QStringLiteral("/cloud/elsewhere/")) },
            .page = TallowinWizard::PagePassword };
        // Unsigned terms make the server answer with a 403 from the terms app, and the wizard
        // moves to the terms page.
        QTest::newRow("terms not signed") << AuthRow { .unsignedTerms = true, .page = TallowinWizard::PageTermsOfService };
        TestUtils::TestServer::Fault missing;
        missing.method = "PROPFIND";
        missing.path = dav;
        missing.match = TestUtils::TestServer::Fault::Match::Exact;
        missing.status = 404;
        // A 404 on the DAV root still counts as a successful login and leads on to the folder
        // page.
        QTest::newRow("404 counts as success") << AuthRow { .faults = { missing } };
    }
    void testAuthenticatedRedirect()
    {
        QFETCH(AuthRow, row);
        // The terms page opens the web interface.
        TestUtils::UrlRecorder recorder;
        // Records the https URLs the terms page opens instead of starting a browser. The guard
        // removes the handler on every exit, including a failed QVERIFY.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        // The server now serves under "/cloud", which the redirect rows move to.
        QVERIFY(_f->server->setWebroot(QStringLiteral("/cloud")));
        // Each fault is a copy, so replacing %PORT with the server's real port changes only what
        // is injected, not the row.
        for (auto fault : row.faults) {
            for (auto &[name, value] : fault.headers) {
                value.replace("%PORT", QByteArray::number(_f->server->port()));
            }
            QVERIFY(_f->server->injectFault(fault));
        }
        if (row.unsignedTerms) {
            QVERIFY(_f->server->setTermsSigned(_f->server->user(), false));
        }
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), TestUtils::scaledMs(20000));
        // Requests are marked after the address probe, so the origin check below covers only the
        // credentials check.
        const int mark = _f->server->requestMark();
        Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
        auto *page = wizard->page(TallowinWizard::PagePassword);
        if (row.page == TallowinWizard::PagePassword) {
            QTRY_VERIFY_WITH_TIMEOUT(!Fixture::visibleError(page).isEmpty(), TestUtils::scaledMs(20000));
            QVERIFY2(Fixture::visibleError(page).startsWith(QStringLiteral("The authenticated request to the server was redirected to")),
                qPrintable(Fixture::visibleError(page)));
            QCOMPARE(wizard->currentId(), int(TallowinWizard::PagePassword));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), row.page, TestUtils::scaledMs(20000));
        }
        QCOMPARE(wizard->pendingAccount()->url().path(), row.accountPath);
        QCOMPARE(wizard->pendingAccount()->url().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(wizard->pendingAccount()->url().scheme(), QStringLiteral("https"));
        // The credentials never went to another origin.
        for (const auto &request : _f->server->recordedRequests()) {
            if (request.id > mark) {
                QVERIFY2(request.header("Host").startsWith("127.0.0.1"), request.header("Host").constData());
            }
        }
    }

    // A user name and password in the address fill the page and connect at once; the account,
    // the settings and the logs get the address without them.
    void testCredentialsInTheAddress()
    {
        if (!TestUtils::runInKeyring("testCredentialsInTheAddress")) {
            return;
        }
        logEverythingToFile();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QUrl typed = _f->server->url();
        // Puts the user name and password into the address itself.
        typed.setUserName(_f->server->user());
        typed.setPassword(_f->server->password());
        Fixture::enterAddress(wizard, typed.toString());
        // The page takes both from the address and logs in at once, so the wizard skips to the
        // folder page.
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
        // The account URL and the wizard's server URL no longer contain the user name or the
        // password.
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());
        QCOMPARE(wizard->serverUrl(), _f->server->url().toString());
        // No entry of the setup log may contain the password.
        for (const auto &entry : wizard->setupLog()) {
            QVERIFY2(!entry.contains(_f->server->password()), qPrintable(entry));
        }
        wizard->button(QWizard::CustomButton1)->click(); // skip the folder
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        QCOMPARE(*_f->receiver.result, 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().first()->account()->url(), _f->server->url());
        // Skipping the folder still saves the account, but registers no folder.
        QVERIFY(_f->folderMan->map().isEmpty());
        checkNoSecretStored({ _f->server->password() });
    }
};

QTEST_MAIN(TestWizardPassword)
#include "test_wizardpassword.moc"
