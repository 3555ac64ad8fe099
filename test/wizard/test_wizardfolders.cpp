// The wizard's last steps against the loopback TLS server with the real registries: the terms
// of service page, the folder page's proposal and strategies, and the local and remote folder
// the controller makes (or refuses to).

#include "wizardfixture.h"

#include "accounts/termsofservicechecker.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "settings/selectivesyncdialog.h"
#include "urlrecorder.h"
#include "wizard/tallowinadvancedsetuppage.h"
#include "wizard/termsofservicecheckwidget.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QJsonObject>

using namespace TWC;
using WizardFixture::Fixture;
using Fault = TestUtils::TestServer::Fault;

namespace {

struct FolderRow
{
    QString remoteFolder = {};
    QByteArray failingMethod = {}; // with failingStatus: the request that fails
    int failingStatus = 0;
    bool succeeds = true;
    QString message = {}; // the start of the error shown
    int mkcols = 0;
};

struct SpaceRow
{
    qint64 remoteSize = 0; // the remote folder's tw:size
    std::optional<qint64> chosenEstimate = {}; // through "Choose what to sync"
    bool tooBig = false;
};

struct VfsRow
{
    bool experimental = false; // "showExperimentalOptions" in the settings
    QString answer = {}; // the button that answers the question; empty: not clicked
    QString refusal = {}; // the availability check's refusal
    bool chosen = false;
};

// The server's answers on a loaded machine with many tests at once can take a while.
constexpr int serverTimeoutMs = TestUtils::scaledMs(60000);

constexpr qint64 hugeSize = 1000LL * 1000 * 1000 * 1000 * 1000 * 1000; // no disk has it

} // namespace

Q_DECLARE_METATYPE(FolderRow)
Q_DECLARE_METATYPE(SpaceRow)
Q_DECLARE_METATYPE(VfsRow)
Q_DECLARE_METATYPE(TestUtils::TestServer::Fault)

class TestWizardFolders : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    TallowinWizard *_wizard = nullptr;
    bool _vfsEnabled = false;

    // Address and password, up to the folder page (or the terms page).
    void logIn(int expectedPage = TallowinWizard::PageAdvancedSetup)
    {
        _wizard = _f->start();
        QVERIFY(_wizard);
        Fixture::enterAddress(_wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PagePassword), serverTimeoutMs);
        Fixture::enterPassword(_wizard, _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), expectedPage, serverTimeoutMs);
    }

    TallowinAdvancedSetupPage *folderPage() const
    {
        return qobject_cast<TallowinAdvancedSetupPage *>(_wizard->page(TallowinWizard::PageAdvancedSetup));
    }

    void finish()
    {
        auto *button = _wizard->button(QWizard::FinishButton);
        TWC_TRY_VERIFY(button->isEnabled());
        button->click();
    }

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        _f->askForBasic();
    }
    void cleanup()
    {
        TallowinAdvancedSetupPage::setVfsAvailabilityCheck({});
        _f.reset();
        auto *theme = Theme::instance();
        theme->setOverrideServerUrl(QString());
        theme->setForceOverrideServerUrl(false);
        theme->setStartLoginFlowAutomatically(false);
        theme->setVfsEnabled(_vfsEnabled);
    }
    void initTestCase() { _vfsEnabled = Theme::instance()->isVfsEnabled(); }

    // The remote size (or the part chosen to sync) against the free space of the disk.
    void testFreeSpace_data()
    {
        QTest::addColumn<SpaceRow>("row");
        QTest::newRow("remote fits") << SpaceRow { .remoteSize = 1000 };
        QTest::newRow("remote too big") << SpaceRow { .remoteSize = hugeSize, .tooBig = true };
        QTest::newRow("chosen part fits") << SpaceRow { .remoteSize = hugeSize, .chosenEstimate = 1000 };
        QTest::newRow("chosen part too big") << SpaceRow { .remoteSize = 1000, .chosenEstimate = hugeSize, .tooBig = true };
        QTest::newRow("chosen part unknown") << SpaceRow { .remoteSize = hugeSize, .chosenEstimate = 0 };
    }
    void testFreeSpace()
    {
        QFETCH(SpaceRow, row);
        QVERIFY(_f->server->setProperties(_f->server->user(), QStringLiteral("/"),
            QJsonObject { { QStringLiteral("tw:size"), QString::number(row.remoteSize) } }));
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Fixture::child<QLabel>(folderPage(), "lSyncEverythingSizeLabel")->text().isEmpty(), serverTimeoutMs);
        std::unique_ptr<TestUtils::ModalDriver> driver;
        if (row.chosenEstimate) {
            const SelectiveSyncDialog::Choice choice { .blackList = { QStringLiteral("Photos/") }, .estimate = *row.chosenEstimate };
            driver = std::make_unique<TestUtils::ModalDriver>([choice](QWidget *window) {
                if (auto *dialog = qobject_cast<SelectiveSyncDialog *>(window)) {
                    dialog->setChoice(choice);
                    dialog->accept();
                }
            });
            Fixture::child<QRadioButton>(folderPage(), "rSelectiveSync")->click();
            QTRY_VERIFY(Fixture::child<QRadioButton>(folderPage(), "rSelectiveSync")->isChecked());
        }
        const QString error = Fixture::visibleError(folderPage());
        QCOMPARE(error == QStringLiteral("There isn't enough free space in the local folder!"), row.tooBig);
        QVERIFY(row.tooBig || error.isEmpty());
    }

    // The free space is shown where the disk tells it; where it cannot be measured (a folder
    // on no mounted volume) no number is shown rather than "-1 B", and the check refuses.
    void testFreeSpaceLabel()
    {
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        auto *label = Fixture::child<QLabel>(folderPage(), "lFreeSpace");
        QVERIFY2(label->text().endsWith(QStringLiteral(" free space")) && !label->text().startsWith(QLatin1Char('-')),
            qPrintable(label->text()));
        _wizard->setProperty("localFolder", QStringLiteral("/nonexistent-volume/Ostriva"));
        folderPage()->refreshStatus();
        QCOMPARE(label->text(), QString());
        QCOMPARE(Fixture::visibleError(folderPage()), QStringLiteral("There isn't enough free space in the local folder!"));
    }

    // Virtual files are offered only with the experimental options and a plug-in; the user
    // answers a question, and a location the plug-in cannot serve is refused at Finish.
    void testVirtualFiles_data()
    {
        QTest::addColumn<VfsRow>("row");
        QTest::newRow("not offered") << VfsRow {};
        QTest::newRow("stay safe") << VfsRow { .experimental = true, .answer = QStringLiteral("Stay safe") };
        QTest::newRow("enabled") << VfsRow { .experimental = true, .answer = QStringLiteral("Enable experimental placeholder mode"), .chosen = true };
        QTest::newRow("refused at the location") << VfsRow {
            .experimental = true, .answer = QStringLiteral("Enable experimental placeholder mode"), .refusal = QStringLiteral("no room for placeholders"), .chosen = true };
    }
    void testVirtualFiles()
    {
        QFETCH(VfsRow, row);
        if (bestAvailableVfsMode() == Vfs::Off) {
            QSKIP("no virtual-file plug-in in this build");
        }
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("showExperimentalOptions"), row.experimental);
        }
        if (!row.refusal.isEmpty()) {
            TallowinAdvancedSetupPage::setVfsAvailabilityCheck(
                [refusal = row.refusal](const QString &, Vfs::Mode) -> Result<void, QString> { return refusal; });
        }
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        auto *radio = Fixture::child<QRadioButton>(folderPage(), "rVirtualFileSync");
        QCOMPARE(radio->isVisible(), row.experimental);
        if (!row.experimental) {
            return;
        }
        QString refusedWith;
        TestUtils::ModalDriver driver([&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                return;
            }
            if (box->windowTitle() == QStringLiteral("Virtual files are not supported at the selected location")) {
                refusedWith = box->text();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            for (auto *button : box->buttons()) {
                if (button->text() == row.answer) {
                    button->click();
                }
            }
        });
        radio->click();
        QTRY_COMPARE(driver.shown(), 1);
        QTRY_COMPARE(folderPage()->virtualFilesChosen(), row.chosen);
        finish();
        if (!row.refusal.isEmpty()) {
            TWC_TRY_COMPARE(refusedWith, row.refusal);
            QCOMPARE(_wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
            QVERIFY(!_f->receiver.result);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        QCOMPARE(_f->folderMan->map().size(), 1);
        const auto *folder = _f->folderMan->map().first();
        QCOMPARE(folder->virtualFilesEnabled(), row.chosen);
        QCOMPARE(folder->definition().virtualFilesMode, row.chosen ? bestAvailableVfsMode() : Vfs::Off);
    }

    // A folder that already syncs for the same server and user is refused like any other
    // unusable place: its message shows and Finish stays disabled.
    void testFolderAlreadySyncedForTheAccount()
    {
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString taken = _wizard->property("localFolder").toString();
        finish();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        QCOMPARE(_f->folderMan->map().size(), 1);
        QTRY_VERIFY(!TallowinSetupWizard::runningSetup());
        _f->receiver.result.reset();

        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(_wizard->property("localFolder").toString() != taken);
        // Without its journal on disk only the registry knows the folder is taken.
        for (const auto &journal : QDir(taken).entryList({ QStringLiteral(".sync_*.db*"), QStringLiteral("._sync_*.db*") }, QDir::Hidden | QDir::Files)) {
            QVERIFY(QFile::remove(taken + QLatin1Char('/') + journal));
        }
        _wizard->setProperty("localFolder", taken);
        folderPage()->refreshStatus();
        const QString error = Fixture::visibleError(folderPage());
        QVERIFY2(error.contains(QStringLiteral("is already being used as a sync folder for")), qPrintable(error));
        QVERIFY(!folderPage()->isComplete());
        QVERIFY(!_wizard->button(QWizard::FinishButton)->isEnabled());
    }

    // A prescribed server with a prescribed local folder: the wizard probes at once and, after
    // the login, takes the folder without asking; both settings are cleared afterwards.
    void testOverrideLocalDir()
    {
        const QString local = QDir::homePath() + QStringLiteral("/prescribed");
        ConfigFile().setOverrideServerUrl(_f->server->url().toString());
        ConfigFile().setOverrideLocalDir(local);
        _wizard = _f->start();
        QVERIFY(_wizard);
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PagePassword), serverTimeoutMs);
        Fixture::enterPassword(_wizard, _f->server->user(), _f->server->password());
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        QCOMPARE(*_f->receiver.result, 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(_f->folderMan->map().size(), 1);
        QCOMPARE(_f->folderMan->map().first()->path(), local + QLatin1Char('/'));
        QVERIFY(ConfigFile().overrideServerUrl().isEmpty());
        QVERIFY(ConfigFile().overrideLocalDir().isEmpty());
    }

    // The prescribed server is checked as the wizard opens, by the page's set-up and by its
    // showing. An answer that comes late, with the password page already shown and filled in,
    // belongs to a page that is gone: it must not send the login the user has not sent yet,
    // nor a second time. The user's login then makes one account and one folder.
    void testLateServerAnswer()
    {
        const QString local = QDir::homePath() + QStringLiteral("/prescribed");
        ConfigFile().setOverrideServerUrl(_f->server->url().toString());
        ConfigFile().setOverrideLocalDir(local);
        TestUtils::LogCapture log;
        QVERIFY(_f->server->injectDelay("GET", QStringLiteral("/status.php"), 2000));
        _wizard = _f->start();
        QVERIFY(_wizard);
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PagePassword), serverTimeoutMs);
        Fixture::child<QLineEdit>(_wizard, "leUsername")->setText(_f->server->user());
        Fixture::child<QLineEdit>(_wizard, "lePassword")->setText(_f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Auth type for")), 2, serverTimeoutMs);
        QCOMPARE(_wizard->currentId(), int(TallowinWizard::PagePassword));
        QCOMPARE(log.count(QStringLiteral("Connect to url")), 0);

        _wizard->next();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        QCOMPARE(*_f->receiver.result, 1);
        QCOMPARE(log.count(QStringLiteral("Connect to url")), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(_f->folderMan->map().size(), 1);
        QCOMPARE(_f->folderMan->map().first()->path(), local + QLatin1Char('/'));
    }

    void testRemoteFolder_data()
    {
        QTest::addColumn<FolderRow>("row");
        QTest::newRow("root: HEAD only") << FolderRow { .remoteFolder = QStringLiteral("/") };
        QTest::newRow("missing: made") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .mkcols = 1 };
        QTest::newRow("MKCOL 405: exists") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .failingMethod = "MKCOL", .failingStatus = 405, .mkcols = 1 };
        QTest::newRow("MKCOL 409") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .failingMethod = "MKCOL", .failingStatus = 409, .succeeds = false, .message = QStringLiteral("The folder creation resulted in HTTP error code"), .mkcols = 1 };
        QTest::newRow("MKCOL 403") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .failingMethod = "MKCOL", .failingStatus = 403, .succeeds = false, .message = QStringLiteral("Remote folder Photos creation failed"), .mkcols = 1 };
        QTest::newRow("MKCOL 507") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .failingMethod = "MKCOL", .failingStatus = 507, .succeeds = false, .message = QStringLiteral("Remote folder Photos creation failed"), .mkcols = 1 };
        QTest::newRow("HEAD 500") << FolderRow { .remoteFolder = QStringLiteral("Photos"), .failingMethod = "HEAD", .failingStatus = 500, .succeeds = false, .message = QStringLiteral("Error: ") };
    }
    void testRemoteFolder()
    {
        QFETCH(FolderRow, row);
        if (row.failingMethod == "HEAD") {
            // The folder exists, so the page's size request answers; an error shown before
            // that answer would be replaced by the page's own status.
            QVERIFY(_f->server->makeDir(_f->server->user(), row.remoteFolder));
        }
        _wizard = _f->start();
        QVERIFY(_wizard);
        TallowinSetupWizard::runningSetup()->setRemoteFolder(row.remoteFolder);
        Fixture::enterAddress(_wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PagePassword), serverTimeoutMs);
        Fixture::enterPassword(_wizard, _f->server->user(), _f->server->password());
        QSignalSpy refreshed(folderPage(), &QWizardPage::completeChanged);
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), serverTimeoutMs);
        // The page's size request must be answered first: its refresh replaces the page's error.
        const QString sizePath = QStringLiteral("/remote.php/dav/files/alice/") + (row.remoteFolder == QLatin1String("/") ? QString() : row.remoteFolder);
        QTRY_VERIFY_WITH_TIMEOUT(_f->server->requestCount("PROPFIND", sizePath, 0, TestUtils::TestServer::PathMatch::Prefix) >= 1, serverTimeoutMs);
        refreshed.clear();
        refreshed.wait(TestUtils::scaledMs(2000));
        QTRY_VERIFY_WITH_TIMEOUT(row.failingMethod != "HEAD"
                || !Fixture::child<QLabel>(folderPage(), "lSyncEverythingSizeLabel")->text().isEmpty(),
            serverTimeoutMs);
        if (row.failingStatus) {
            TestUtils::TestServer::Fault fault;
            fault.method = row.failingMethod;
            fault.path = QStringLiteral("/remote.php/dav/files/alice/Photos");
            fault.status = row.failingStatus;
            fault.error = true;
            _f->server->injectFault(fault);
        }
        const int mark = _f->server->requestMark();
        finish();
        if (row.succeeds) {
            QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
            QCOMPARE(*_f->receiver.result, 1);
            QCOMPARE(_f->folderMan->map().size(), 1);
            const QString expectedTarget = row.remoteFolder == QLatin1String("/") ? QStringLiteral("/") : QStringLiteral("/") + row.remoteFolder;
            QCOMPARE(_f->folderMan->map().first()->remotePath(), expectedTarget);
        } else {
            auto *page = folderPage();
            QTRY_VERIFY_WITH_TIMEOUT(Fixture::visibleError(page).startsWith(row.message), serverTimeoutMs);
            QVERIFY(!_f->receiver.result);
            QCOMPARE(_wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
            QTRY_VERIFY(page->isComplete()); // the user may try again
            if (row.failingMethod == "MKCOL") {
                QVERIFY(TallowinSetupWizard::runningSetup()->remoteFolder().isEmpty());
            }
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
        }
        QCOMPARE(_f->server->requestCount("MKCOL", QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix), row.mkcols);
        QVERIFY(_f->server->requestCount("HEAD", QStringLiteral("/remote.php/dav/files/alice"), mark,
                    TestUtils::TestServer::PathMatch::Prefix) >= 1);
    }

    void testLocalFolderNotCreatable()
    {
        TWC_SKIP_IF_ROOT();
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString parent = QDir::homePath() + QStringLiteral("/locked");
        QVERIFY(QDir().mkpath(parent));
        _wizard->setProperty("localFolder", parent + QStringLiteral("/sync"));
        folderPage()->refreshStatus();
        // The page found the place fine; it is locked only between that check and Finish.
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        finish();
        QTRY_VERIFY_WITH_TIMEOUT(Fixture::visibleError(folderPage()).startsWith(QStringLiteral("Could not create local folder")), serverTimeoutMs);
        QVERIFY(!_f->receiver.result);
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The proposal skips an existing folder; a folder with files offers keep or erase; a folder
    // that already syncs for this very account is refused.
    void testProposalAndLocalStates()
    {
        const QString defaultFolder = QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName();
        QVERIFY(QDir().mkpath(defaultFolder));
        QFile file(defaultFolder + QStringLiteral("/kept.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Earlier cases of this process made numbered folders already: the first free number.
        const QString proposal = _wizard->property("localFolder").toString();
        QVERIFY2(proposal.startsWith(defaultFolder) && proposal != defaultFolder, qPrintable(proposal));
        bool numbered = false;
        proposal.mid(defaultFolder.size()).toInt(&numbered);
        QVERIFY(numbered);
        QVERIFY(!QFileInfo::exists(proposal));
        auto *keep = Fixture::child<QRadioButton>(folderPage(), "rKeepLocal");
        QVERIFY(!keep->isVisible());
        _wizard->setProperty("localFolder", defaultFolder);
        folderPage()->refreshStatus();
        QVERIFY(keep->isVisible());
        QVERIFY(keep->isChecked());
        QVERIFY(Fixture::child<QLabel>(folderPage(), "syncModeLabel")->text().endsWith(
            QStringLiteral("Warning: The local folder is not empty. Pick a resolution!")));
        QVERIFY(folderPage()->isComplete());
    }

    // "Choose what to sync" through the dialog: its excluded list reaches the new folder's
    // journal, and with the big-folder question off the white list holds "/".
    void testSelectiveSync()
    {
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        TestUtils::ModalDriver driver([](QWidget *window) {
            if (auto *dialog = qobject_cast<SelectiveSyncDialog *>(window)) {
                dialog->setChoice(SelectiveSyncDialog::Choice { .blackList = { QStringLiteral("Photos/") }, .estimate = 1000 });
                dialog->accept();
            }
        });
        Fixture::child<QRadioButton>(folderPage(), "rSelectiveSync")->click();
        QTRY_VERIFY(Fixture::child<QRadioButton>(folderPage(), "rSelectiveSync")->isChecked());
        QCOMPARE(folderPage()->blacklist(), QStringList { QStringLiteral("Photos/") });
        QVERIFY(!Fixture::child<QLabel>(folderPage(), "lSelectiveSyncSizeLabel")->text().isEmpty());
        finish();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        auto *folder = _f->folderMan->map().first();
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { QStringLiteral("Photos/") });
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList { QStringLiteral("/") });
    }

    // Erasing a folder that cannot be moved aside asks; Abort leaves the account without a folder.
    void testEraseRefusedAsks()
    {
        TWC_SKIP_IF_ROOT();
        logIn();
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString parent = QDir::homePath() + QStringLiteral("/fixed");
        const QString local = parent + QStringLiteral("/sync");
        QVERIFY(QDir().mkpath(local));
        QFile file(local + QStringLiteral("/old.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        _wizard->setProperty("localFolder", local);
        folderPage()->refreshStatus();
        Fixture::child<QRadioButton>(folderPage(), "cbSyncFromScratch")->setChecked(true);
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QString asked;
        TestUtils::ModalDriver driver([&asked](QWidget *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                asked = box->windowTitle();
                box->button(QMessageBox::Abort)->click();
            }
        });
        finish();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), serverTimeoutMs);
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(asked, QStringLiteral("Folder rename failed"));
        QCOMPARE(*_f->receiver.result, 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_f->folderMan->map().isEmpty());
        QVERIFY(QFile::exists(local + QStringLiteral("/old.txt")));
    }

    // An unsigned user lands on the terms page, which opens the web interface. Each check's
    // answer: a failed request is no consent and keeps the page waiting (the next check may
    // tell), an answer without the "ocs" object means there is nothing to sign and leads on, as
    // does the signed answer after the window comes back.
    void testTermsOfService_data()
    {
        QTest::addColumn<Fault>("answer");
        QTest::addColumn<bool>("leadsOn");
        Fault failing;
        failing.method = "GET";
        failing.path = QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms");
        failing.match = Fault::Match::Exact;
        failing.status = 500;
        QTest::newRow("server error: waits") << failing << false;
        auto dropped = failing;
        dropped.status = 0;
        dropped.drop = true;
        dropped.count = 2; // and the one repetition of a request whose connection closed
        QTest::newRow("dropped connection: waits") << dropped << false;
        auto noOcs = failing;
        noOcs.status = 200;
        noOcs.body = "{}";
        noOcs.headers = { { "Content-Type", "application/json" } };
        QTest::newRow("answer without ocs: leads on") << noOcs << true;
        QTest::newRow("still unsigned: waits") << Fault() << false;
    }
    void testTermsOfService()
    {
        QFETCH(Fault, answer);
        QFETCH(bool, leadsOn);
        QVERIFY(_f->server->setTermsSigned(_f->server->user(), false));
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        logIn(TallowinWizard::PageTermsOfService);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(recorder.urls, (QList<QUrl> { _f->server->url() }));

        const QString terms = QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms");
        const int mark = _f->server->requestMark();
        if (!answer.path.isEmpty()) {
            QVERIFY(_f->server->injectFault(answer));
        }
        auto *checker = _wizard->page(TallowinWizard::PageTermsOfService)->findChild<TermsOfServiceChecker *>();
        QVERIFY(checker);
        QSignalSpy answered(checker, &TermsOfServiceChecker::done);
        emit _wizard->onActivate(); // back from the browser: check at once
        QVERIFY(answered.wait(serverTimeoutMs));
        QVERIFY(_f->server->requestCount("GET", terms, mark) >= 1);
        if (leadsOn) {
            QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), serverTimeoutMs);
            return;
        }
        QCOMPARE(_wizard->currentId(), int(TallowinWizard::PageTermsOfService));

        QVERIFY(_f->server->setTermsSigned(_f->server->user(), true));
        emit _wizard->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), serverTimeoutMs);
    }

    // The countdown of the terms page, tick by tick at the default interval of 30 s: a check is
    // asked for on the 30th tick, and no further one while its answer is outstanding, also not
    // after the page was entered again; the answer that the terms are still unsigned starts the
    // next countdown.
    void testTermsCountdown()
    {
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        TermsOfServiceCheckWidget widget;
        widget.setTermsUrl(_f->server->url());
        QSignalSpy polls(&widget, &TermsOfServiceCheckWidget::pollNow);
        auto *status = Fixture::child<QLabel>(&widget, "statusLabel");
        const auto tick = [&widget](int times = 1) {
            for (int i = 0; i < times; ++i) {
                QMetaObject::invokeMethod(&widget, "slotPollTimerTimeout");
            }
        };
        const auto waiting = [](int seconds) { return QStringLiteral("Waiting for terms to be accepted… (%1)").arg(seconds); };

        widget.start();
        QCOMPARE(recorder.urls.size(), 1);
        tick();
        QCOMPARE(status->text(), waiting(29));
        tick(28);
        QCOMPARE(status->text(), waiting(1));
        QVERIFY(polls.isEmpty());
        tick();
        QCOMPARE(status->text(), QStringLiteral("Polling…"));
        QCOMPARE(polls.size(), 1);

        // Entered again while the check runs: the browser opens again, the check still counts.
        widget.start();
        QCOMPARE(recorder.urls.size(), 2);
        tick(40);
        QCOMPARE(polls.size(), 1);
        QCOMPARE(status->text(), QStringLiteral("Polling…"));

        widget.termsStillUnsigned();
        QCOMPARE(status->text(), waiting(30));
        tick();
        QCOMPARE(status->text(), waiting(29));
        tick(29);
        QCOMPARE(polls.size(), 2);
    }
};

QTEST_MAIN(TestWizardFolders)
#include "test_wizardfolders.moc"
