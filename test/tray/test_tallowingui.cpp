/*
 * Tests the hub object that ties accounts and folders to the tray: the overall status icon and
 * tool tip, tray clicks, the settings and log windows, the tray menu, pausing, big-folder notices,
 * call dialogs, and messages and notifications. One folder fixture with a test server lives for
 * the whole case; addAccounts and addFolder build each row's accounts and folders, and cleanup()
 * removes them after every slot. Each slot builds its own hub on the stack, after or before its
 * accounts as the case needs. Slots that need a screen, a status notifier or a notification
 * service return at once unless runOnDesktop lets them run in a child started from initTestCase.
 */
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "desktopsession.h"
#include "engine/progressdispatcher.h"
#include "engine/progressinfo.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "statusnotifierhost.h"
#include "testfiles.h"
#include "theme/ostrivatheme.h"
#include "activities/activity.h"
#include "activities/activitylistmodel.h"
#include "tray/systray.h"
#include "tray/tallowingui.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "urlrecorder.h"
#include "wizard/tallowinsetupwizard.h"
#include "wizard/tallowinwizard.h"
#include "waiting.h"

#include <QApplication>
#include <QDirIterator>
#include <QScopeGuard>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Connected and SignedOut set the account state directly. DisconnectedWithErrors goes through the
// connection validator's result, so the state also carries error strings.
enum class Connection { Connected, DisconnectedWithErrors, SignedOut };

struct FolderSetup
{
    QString alias;
    // Applied only when the folder is not paused.
    SyncResult::Status status = SyncResult::Success;
    // When true, a conflict for the alias is reported through the progress dispatcher.
    bool conflicts = false;
    bool paused = false;
    // When true, a 4 MiB new file is put into the engine's progress, so the tool tip shows a size
    // and a time.
    bool propagating = false;
};

struct StatusRow
{
    // One account per entry. The first is the server's real user and owns every folder of the row.
    QList<Connection> accounts;
    QList<FolderSetup> folders = {};
    // The icon's file below ":/client/theme/wyn/".
    QString icon;
    // "{a}" stands for folder a's short path, "{1}" for the first account's display name.
    QString toolTip;
};

// The way a folder that grew over the size limit is answered in the tray, and what the
// sides hold after the following runs.
struct GrownFolderRow
{
    bool stopSyncing = false; // the setting that stops syncing such folders at once
    QStringList actions; // the labels the notice offers
    QString chosen; // the one the user clicks
    bool syncedAfterwards = true; // the folder's later changes come down
};

// The journal's entries of a folder, in the same form.
QStringList journalEntries(TWC::Folder *folder)
{
    // Walks every record below the root (the empty path), adds '/' to directories and sorts the
    // result, so it compares directly with TestUtils::entriesBelow.
    QStringList entries;
    folder->journalDb().getFilesBelowPath(QByteArray(), [&entries](const TWC::SyncJournalFileRecord &record) {
        const QString path = QString::fromUtf8(record._path);
        entries.append(record.isDirectory() ? path + QLatin1Char('/') : path);
    });
    entries.sort();
    return entries;
}

QImage iconImage(const QIcon &icon)
{
    // Renders at a fixed 32 x 32 in ARGB32, so two icons compare as images, pixel by pixel.
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage themeIconImage(const QString &file)
{
    // The expected icon, loaded by its file name below the theme folder, for comparison with the
    // tray's icon.
    return iconImage(QIcon(QStringLiteral(":/client/theme/wyn/") + file));
}

} // namespace

// Lets both row types travel through QTest data columns.
Q_DECLARE_METATYPE(StatusRow)
Q_DECLARE_METATYPE(GrownFolderRow)

// The hub's view of accounts and folders: tray icon, tool tip, clicks, menu and notices.
class TestTallowinGui : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fixture;

    // The accounts of a row, registered with the account registry; folders belong to the first.
    QList<AccountState *> addAccounts(const QList<Connection> &connections)
    {
        QList<AccountState *> states;
        for (int i = 0; i < connections.size(); ++i) {
            auto account = AccountFixture::makeAccount(*_fixture->server);
            // The first account is the server's user, whose folders can sync.
            account->setDavUser(i == 0 ? _fixture->server->user() : QStringLiteral("user%1").arg(i + 1));
            // Ids 1, 2 and so on keep the accounts apart in the registry.
            account->setId(QString::number(i + 1));
            auto *state = AccountManager::instance()->addAccount(account);
            switch (connections.at(i)) {
            case Connection::Connected:
                state->setState(AccountState::Connected);
                break;
            case Connection::DisconnectedWithErrors:
                // Called by name, since the slot is not public to the test. An Undefined status
                // with two messages yields the "Disconnected" line followed by both errors.
                QMetaObject::invokeMethod(state, "slotConnectionValidatorResult",
                    Q_ARG(TWC::ConnectionValidator::Status, ConnectionValidator::Undefined),
                    Q_ARG(QStringList, QStringList({ QStringLiteral("Host not found"), QStringLiteral("Try again later") })));
                break;
            case Connection::SignedOut:
                state->setState(AccountState::SignedOut);
                break;
            }
            states.append(state);
        }
        return states;
    }

    Folder *addFolder(const FolderSetup &setup, AccountState *owner)
    {
        // Every folder syncs the server's root "/" for its owner.
        auto *folder = _fixture->addFolder(setup.alias, QStringLiteral("/"), QString(), owner);
        folder->setSyncPaused(setup.paused);
        // A paused folder keeps its default status; only running folders get the row's status.
        if (!setup.paused) {
            folder->setSyncResultStatus(setup.status);
        }
        if (setup.conflicts) {
            emit ProgressDispatcher::instance()->folderConflicts(setup.alias, { QStringLiteral("a (conflicted copy).txt") });
        }
        if (setup.propagating) {
            // const_cast writes straight into the engine's progress. A new file of 4 * 1024 * 1024
            // bytes then makes the tool tip read "4 MB".
            auto &progress = const_cast<ProgressInfo &>(folder->syncEngine().progressInfo());
            SyncFileItem item;
            item._file = QStringLiteral("big.bin");
            item._size = 4 * 1024 * 1024;
            item._instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
            progress.adjustTotalsForFile(item);
            progress._status = ProgressInfo::Propagating;
        }
        return folder;
    }

    void clearAccountsAndFolders()
    {
        // Folders are unloaded before the accounts that own them are shut down.
        _fixture->folderMan->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

private slots:
    void initTestCase()
    {
        // The desktop children start their screens and buses side by side while the tests
        // without a desktop run here.
        TestUtils::startOnDesktop({
            { "testStatusThroughStatusNotifier", { .statusNotifier = true } },
            { "testClicks", { .statusNotifier = true } },
            { "testSettingsToggles" },
            { "testMenu", { .statusNotifier = true } },
            { "testNotifyPlainService", notificationOptions(false) },
            { "testNotifyMarkupService", notificationOptions(true) },
            { "testAccountNotices", { .notifications = true } },
        });
        // One fixture, with its server and folder manager, serves every slot.
        _fixture = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fixture->isValid());
        // Runs start only where a test starts them.
        _fixture->folderMan->setSyncEnabled(false);
    }

    // Runs after every slot, even a failing one, so no row sees another row's accounts or folders.
    void cleanup() { clearAccountsAndFolders(); }

    void cleanupTestCase() { _fixture.reset(); }

    void testOverallStatus_data()
    {
        QTest::addColumn<StatusRow>("row");
        using C = Connection;
        using S = SyncResult;
        // The heading of every tool tip that lists accounts which are not connected.
        const QString disconnected = QStringLiteral("Disconnected from accounts:\n\n");
        QTest::newRow("no account") << StatusRow{ .accounts = {}, .icon = "wyn-state-offline.svg", .toolTip = "Please sign in" };
        QTest::newRow("connected, no folder")
            << StatusRow{ .accounts = { C::Connected }, .icon = "wyn-syncstate-paused.svg", .toolTip = "Account synchronization is disabled" };
        QTest::newRow("success")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a" } }, .icon = "wyn-syncstate-success.svg",
                   .toolTip = "{a}: Last sync was successful." };
        QTest::newRow("problem without conflicts counts as success")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .status = S::Problem } },
                   .icon = "wyn-syncstate-success.svg", .toolTip = "{a}: Last sync was successful." };
        QTest::newRow("success with unresolved conflicts")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .conflicts = true } },
                   .icon = "wyn-syncstate-warning.svg", .toolTip = "{a}: Sync finished with unresolved conflicts." };
        // The failed folder's line ends right after ": ", while the icon shows the error state.
        QTest::newRow("one of two folders failed")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .status = S::Error }, { .alias = "b" } },
                   .icon = "wyn-syncstate-error.svg", .toolTip = "{a}: \n{b}: Last sync was successful." };
        QTest::newRow("setup error")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .status = S::SetupError } },
                   .icon = "wyn-syncstate-error.svg", .toolTip = "{a}: Setup error." };
        QTest::newRow("every folder paused")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .paused = true }, { .alias = "b", .paused = true } },
                   .icon = "wyn-syncstate-paused.svg", .toolTip = "Account synchronization is disabled" };
        // One paused folder is enough for the paused icon, yet the tip still lists both folders.
        QTest::newRow("one of two folders paused")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .paused = true }, { .alias = "b" } },
                   .icon = "wyn-syncstate-paused.svg",
                   .toolTip = "{a}: Sync is paused. (Sync is paused)\n{b}: Last sync was successful." };
        QTest::newRow("running with progress")
            << StatusRow{ .accounts = { C::Connected }, .folders = { { .alias = "a", .status = S::SyncRunning, .propagating = true } },
                   .icon = "wyn-syncstate-syncing.svg", .toolTip = "{a}: Syncing 4 MB (A few seconds left)" };
        // A single disconnected account wins over a connected one: the offline icon shows, and the
        // tip lists only the accounts with problems.
        QTest::newRow("one connected, one disconnected with two errors")
            << StatusRow{ .accounts = { C::Connected, C::DisconnectedWithErrors }, .folders = { { .alias = "a" } },
                   .icon = "wyn-state-offline.svg",
                   .toolTip = disconnected + "Account {2}: Disconnected\nHost not found\nTry again later" };
        QTest::newRow("signed out counts as disconnected")
            << StatusRow{ .accounts = { C::SignedOut }, .icon = "wyn-state-offline.svg", .toolTip = disconnected + "Account {1}: Signed out" };
        QTest::newRow("two problem accounts, an empty line between")
            << StatusRow{ .accounts = { C::SignedOut, C::DisconnectedWithErrors }, .icon = "wyn-state-offline.svg",
                   .toolTip = disconnected + "Account {1}: Signed out\n\nAccount {2}: Disconnected\nHost not found\nTry again later" };
    }

    void testOverallStatus()
    {
        QFETCH(StatusRow, row);
        const auto states = addAccounts(row.accounts);
        QString expected = row.toolTip;
        for (const auto &setup : std::as_const(row.folders)) {
            // Every folder goes to the first account, so each row with folders also has at least
            // one account for states.first().
            auto *folder = addFolder(setup, states.first());
            // For example, "{a}: Last sync was successful." becomes the folder's short local path
            // followed by ": Last sync was successful."
            expected.replace(QLatin1Char('{') + setup.alias + QLatin1Char('}'), folder->shortGuiLocalPath());
        }
        for (int i = 0; i < states.size(); ++i) {
            // "{1}" and "{2}" become account display names by their position in the row.
            expected.replace(QStringLiteral("{%1}").arg(i + 1), states.at(i)->account()->displayName());
        }
        // The hub is built only after the accounts and folders exist.
        tallowinGui hub(nullptr);
        // The status is computed explicitly instead of waiting for a signal that starts the
        // computation.
        hub.slotComputeOverallSyncStatus();
        auto *tray = Systray::instance();
        QCOMPARE(tray->toolTip(), expected);
        QCOMPARE(iconImage(tray->icon()), themeIconImage(row.icon));
    }

    // The run's end is followed by its result: the status waits 2000 ms for it; propagation
    // reports change it at once.
    void testProgressRecomputes()
    {
        addAccounts({ Connection::Connected });
        auto *folder = addFolder({ .alias = "a" }, AccountManager::instance()->accounts().first().data());
        tallowinGui hub(nullptr);
        QList<std::chrono::milliseconds> delays;
        std::function<void()> pending;
        // Replaces the hub's timer. The hook records each delay and keeps only the latest call, so
        // the test decides when the delayed computation runs.
        hub.setDelayedCall([&](std::chrono::milliseconds delay, std::function<void()> call) {
            delays.append(delay);
            pending = std::move(call);
        });
        auto *tray = Systray::instance();
        hub.slotComputeOverallSyncStatus();
        const QString successTip = tray->toolTip();

        folder->setSyncResultStatus(SyncResult::SetupError);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("a"), done);
        // A Done report schedules one call after 2000 ms and leaves the tip as it was.
        QCOMPARE(delays, QList<std::chrono::milliseconds>({ std::chrono::milliseconds(2000) }));
        QCOMPARE(tray->toolTip(), successTip);
        // Running the held call picks up the SetupError that was set before the report.
        pending();
        QVERIFY(tray->toolTip().endsWith(QLatin1String(": Setup error.")));

        folder->setSyncResultStatus(SyncResult::Success);
        ProgressInfo propagating;
        propagating._status = ProgressInfo::Propagating;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("a"), propagating);
        // The tip showed the setup error just before, so getting the success text back proves the
        // Propagating report recomputed at once, with no new delay.
        QCOMPARE(tray->toolTip(), successTip);
        QCOMPARE(delays.size(), 1);

        ProgressInfo discovering;
        discovering._status = ProgressInfo::Discovering;
        folder->setSyncResultStatus(SyncResult::Error);
        // A Discovering report recomputes nothing: the Error status set just before stays unseen,
        // and no delay is scheduled.
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("a"), discovering);
        QCOMPARE(tray->toolTip(), successTip);
        QCOMPARE(delays.size(), 1);
    }

    // A panel reads what the status computation set.
    void testStatusThroughStatusNotifier()
    {
        // Outside its desktop child the slot returns without any check.
        if (!TestUtils::runOnDesktop("testStatusThroughStatusNotifier", { .statusNotifier = true })) {
            return;
        }
        const auto states = addAccounts({ Connection::Connected });
        auto *folder = addFolder({ .alias = "a" }, states.first());
        tallowinGui hub(nullptr);
        TestUtils::StatusNotifierHost host;
        // Waits for the item to appear for the host before the status is set.
        QVERIFY(host.waitForItem());
        hub.slotComputeOverallSyncStatus();
        const QString expected = folder->shortGuiLocalPath() + QStringLiteral(": Last sync was successful.");
        // Polls, because the host reads the tool tip asynchronously.
        TWC_TRY_COMPARE(host.toolTip(), expected);
        const QImage icon = host.icon();
        QVERIFY(!icon.isNull());
        const QImage success = QIcon(QStringLiteral(":/client/theme/wyn/wyn-syncstate-success.svg"))
                                   .pixmap(icon.size())
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
        // Only the centre pixel is compared, with the expected icon rendered at the size the host
        // received, so the host's scaling does not matter.
        QCOMPARE(icon.pixel(icon.width() / 2, icon.height() / 2), success.pixel(icon.width() / 2, icon.height() / 2));
    }

    void testClicks()
    {
        if (!TestUtils::runOnDesktop("testClicks", { .statusNotifier = true })) {
            return;
        }
        tallowinGui hub(nullptr);
        // createTray sets up the tray icon that the host then finds.
        hub.createTray();
        auto *tray = Systray::instance();
        TestUtils::StatusNotifierHost host;
        QVERIFY(host.waitForItem());

        {
            // Without an account a click opens the wizard.
            QVERIFY(host.activate());
            // Polls until the setup wizard is running.
            TWC_TRY_VERIFY(TallowinSetupWizard::runningSetup());
            QVERIFY(!tray->isOpen());
            // While it stays open, clicks only raise it; the user leaves it here.
            TallowinSetupWizard::runningSetup()->wizard()->reject();
            QTRY_VERIFY(!TallowinSetupWizard::runningSetup());
        }

        addAccounts({ Connection::Connected });
        // Adding the account opened the window at the screen centre.
        QVERIFY(tray->isOpen());
        auto *window = tray->trayWindow();
        QVERIFY(window);
        // Visibility may follow the opened state only after events are processed, hence the
        // polling check.
        QTRY_VERIFY(window->isVisible());
        // The centre of the 1920 x 1080 screen is (959, 539).
        QCOMPARE(window->position(), QPoint(959 - window->width() / 2, 539 - window->height() / 2));

        // Each activation toggles the window: the first hides it, the second shows it again.
        QVERIFY(host.activate());
        TWC_TRY_VERIFY(!tray->isOpen());
        QVERIFY(!window->isVisible());
        QVERIFY(host.activate());
        TWC_TRY_VERIFY(tray->isOpen());
        QVERIFY(window->isVisible());
    }

    // A double click opens the current account's local folder, when it has one.
    void testDoubleClickOpensLocalFolder()
    {
        TestUtils::UrlRecorder opened;
        // Routes file URLs to the recorder, so opening a folder records its URL instead of
        // starting a file manager.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        tallowinGui hub(nullptr);
        auto *tray = Systray::instance();
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        const auto states = addAccounts({ Connection::Connected });
        // Neither the double click without an account nor this one, whose account has no folder,
        // may open anything.
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(opened.urls.size(), 0);
        auto *folder = addFolder({ .alias = "a" }, states.first());
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        // Removed before the checks, so a failing comparison does not leave the handler set for
        // later slots.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.urls.size(), 1);
        // cleanPath removes trailing separators and redundant parts on both sides before the
        // comparison.
        QCOMPARE(QDir::cleanPath(opened.urls.first().toLocalFile()), QDir::cleanPath(folder->path()));
    }

    void testSettingsToggles()
    {
        if (!TestUtils::runOnDesktop("testSettingsToggles")) {
            return;
        }
        addAccounts({ Connection::Connected });
        tallowinGui hub(nullptr);
        // Watches the signal the hub emits while it shows the settings dialog.
        QSignalSpy showing(&hub, &tallowinGui::isShowingSettingsDialog);
        hub.slotOpenSettingsDialog();
        QPointer<SettingsDialog> dialog = hub.settingsDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Ostriva Fenwyke Next Settings"));
        TWC_TRY_COMPARE(QApplication::activeWindow(), dialog.data());
        QVERIFY(!showing.isEmpty());
        // A second call closes the open dialog instead of raising it again; the QPointer turns
        // null once the dialog has been deleted.
        hub.slotOpenSettingsDialog();
        QTRY_VERIFY(!dialog);
        QVERIFY(!hub.settingsDialog());

        // The log browser only toggles its visibility and stays alive; only slotShutdown deletes
        // it.
        hub.slotToggleLogBrowser();
        QPointer<LogBrowser> log = hub.logBrowser();
        QVERIFY(log && log->isVisible());
        hub.slotToggleLogBrowser();
        QVERIFY(!log->isVisible());
        hub.slotShutdown();
        QTRY_VERIFY(!log);
    }

    void testMenu()
    {
        if (!TestUtils::runOnDesktop("testMenu", { .statusNotifier = true })) {
            return;
        }
        tallowinGui hub(nullptr);
        hub.createTray();
        auto *tray = Systray::instance();
        TestUtils::StatusNotifierHost host;
        QVERIFY(host.waitForItem());
        // Hidden entries stay in the exported menu with visible set to false, so only the visible
        // labels are compared.
        const auto visibleLabels = [&host] {
            QStringList labels;
            const auto entries = host.menu();
            for (const auto &entry : entries) {
                if (entry.visible) {
                    labels.append(entry.label);
                }
            }
            return labels;
        };
        // No account, no folder: neither pause nor resume.
        QCOMPARE(visibleLabels(), QStringList({ "Add account", "Settings", "Help", "Exit Ostriva Fenwyke Next" }));
        QSignalSpy wizard(tray, &Systray::openAccountWizard);
        QVERIFY(host.clickMenuEntry(QStringLiteral("Add account")));
        // The entry only emits the signal asking for the account wizard, so the spy counts one
        // emission.
        TWC_TRY_COMPARE(wizard.size(), 1);

        const auto states = addAccounts({ Connection::Connected });
        auto *a = addFolder({ .alias = "a" }, states.first());
        // With a single running folder the menu offers "Pause sync" without "for all".
        TWC_TRY_COMPARE(visibleLabels(), QStringList({ "Open Ostriva Fenwyke Next Desktop", "Pause sync", "Settings", "Help",
                                          "Exit Ostriva Fenwyke Next" }));

        addFolder({ .alias = "b" }, states.first());
        addFolder({ .alias = "c", .paused = true }, states.first());
        // With two running folders and one paused, both entries for all folders show.
        QCOMPARE(visibleLabels(), QStringList({ "Open Ostriva Fenwyke Next Desktop", "Pause sync for all", "Resume sync for all",
                                      "Settings", "Help", "Exit Ostriva Fenwyke Next" }));

        QVERIFY(host.clickMenuEntry(QStringLiteral("Pause sync for all")));
        TWC_TRY_VERIFY(a->syncPaused());
        QVERIFY(tray->syncIsPaused());
        // Once everything is paused, only the resume entry for all folders stays visible.
        QCOMPARE(visibleLabels(), QStringList({ "Open Ostriva Fenwyke Next Desktop", "Resume sync for all", "Settings", "Help",
                                      "Exit Ostriva Fenwyke Next" }));
        QVERIFY(host.clickMenuEntry(QStringLiteral("Resume sync for all")));
        TWC_TRY_VERIFY(!a->syncPaused());
        QVERIFY(!tray->syncIsPaused());

        // A dark-mode switch builds the menu again in the new colours.
        QPointer<QMenu> before = tray->trayMenu();
        emit Theme::instance()->darkModeChanged();
        QVERIFY(tray->trayMenu() != before.data());
        // The rebuilt menu's style sheet carries the theme's tray background colour.
        QVERIFY(tray->trayMenu()->styleSheet().contains(OstrivaTheme().trayBackgroundColor()));
        TWC_TRY_COMPARE(visibleLabels().first(), QStringLiteral("Open Ostriva Fenwyke Next Desktop"));
    }

    // "Pause sync" stops a run that a slow download holds, well before the download could end.
    void testPauseStopsRunningSync()
    {
        const auto states = addAccounts({ Connection::Connected });
        const QString user = _fixture->server->user();
        // The 64 KiB file is served with an injected delay on its GET, so the run is still
        // downloading when the pause comes.
        QVERIFY(_fixture->server->putFile(user, QStringLiteral("slow.bin"), QByteArray(64 * 1024, 'x')));
        QVERIFY(_fixture->server->injectDelay("GET", QStringLiteral("/remote.php/dav/files/%1/slow.bin").arg(user), 10000));
        auto *folder = addFolder({ .alias = "a" }, states.first());
        tallowinGui hub(nullptr);
        hub.createTray();
        auto *tray = Systray::instance();
        QSignalSpy finished(folder, &Folder::syncFinished);
        // The mark separates this slot's requests from earlier ones, so the count below only sees
        // GETs made after it.
        const int mark = _fixture->server->requestMark();
        folder->startSync();
        // Waits until the slow GET has been sent exactly once, which puts the run inside the
        // download.
        QTRY_VERIFY_WITH_TIMEOUT(_fixture->server->requestCount("GET", QStringLiteral("/remote.php/dav/files/%1/slow.bin").arg(user), mark) == 1, TestUtils::scaledMs(20000));
        QVERIFY(folder->isSyncRunning());

        // Emitting aboutToShow sets the entries' visibility as opening the menu would, so the
        // visible "Pause sync" can be found.
        emit tray->trayMenu()->aboutToShow();
        QAction *pause = nullptr;
        const auto actions = tray->trayMenu()->actions();
        // If several actions match, the last one is used.
        for (auto *action : actions) {
            if (action->text() == QLatin1String("Pause sync") && action->isVisible()) {
                pause = action;
            }
        }
        QVERIFY(pause);
        pause->trigger();
        // The folder is marked paused at once, while the run itself ends later.
        QVERIFY(folder->syncPaused());
        // Well within the download's delay: the pause stopped the run.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !folder->isSyncRunning(), 8000);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("slow.bin")));
        QVERIFY(tray->syncIsPaused());
    }

    void testFolderGrownOverTheLimit_data()
    {
        QTest::addColumn<GrownFolderRow>("row");
        const QStringList both = { QStringLiteral("Keep syncing"), QStringLiteral("Stop syncing") };
        QTest::newRow("keep syncing") << GrownFolderRow { .actions = both, .chosen = QStringLiteral("Keep syncing") };
        QTest::newRow("stop syncing")
            << GrownFolderRow { .actions = both, .chosen = QStringLiteral("Stop syncing"), .syncedAfterwards = false };
        // With the stop setting on, the notice offers "Keep syncing" only.
        QTest::newRow("stopped at once, then kept")
            << GrownFolderRow { .stopSyncing = true, .actions = { QStringLiteral("Keep syncing") }, .chosen = QStringLiteral("Keep syncing") };
    }

    // A synced folder that grows over the size limit on the server: the account's tray list
    // shows the question, and the chosen answer decides what runs do with the folder's next
    // change: the server keeps it in every case, the local side only while it is synced, and
    // the journal knows exactly the local entries.
    void testFolderGrownOverTheLimit()
    {
        QFETCH(GrownFolderRow, row);
        ConfigFile config;
        // The limit is on at 1 MB, so the 1,200,000-byte file added later pushes Big over it.
        config.setNewBigFolderSizeLimit(true, 1);
        config.setNotifyExistingFoldersOverLimit(true);
        config.setStopSyncingExistingFoldersOverLimit(row.stopSyncing);
        // Restores the settings and turns syncing off on every exit, including a failed check, so
        // later slots get the state initTestCase set.
        const auto restore = qScopeGuard([this] {
            ConfigFile config;
            config.setNewBigFolderSizeLimit(false, 500);
            config.setNotifyExistingFoldersOverLimit(false);
            config.setStopSyncingExistingFoldersOverLimit(false);
            _fixture->folderMan->setSyncEnabled(false);
        });
        auto *state = addAccounts({ Connection::Connected }).first();
        tallowinGui hub(nullptr);
        // Each row with folders of its own on both sides.
        const QString name = QStringLiteral("grown-") + QString::number(qHash(QByteArray(QTest::currentDataTag())));
        const QString serverFolder = QLatin1Char('/') + name;
        auto &server = *_fixture->server;
        auto *folder = _fixture->addFolder(name, serverFolder, QString(), state);
        QVERIFY(folder);
        const QString user = server.user();
        // The server starts with top.txt and Big/small.txt, both below the limit.
        QVERIFY(server.putFile(user, serverFolder + QStringLiteral("/top.txt"), "top")
            && server.makeDir(user, serverFolder + QStringLiteral("/Big"))
            && server.putFile(user, serverFolder + QStringLiteral("/Big/small.txt"), "small"));
        const QString serverRoot = server.userDir() + serverFolder;
        // Kept in sorted order with directories ending in '/', the same form entriesBelow and
        // journalEntries use.
        const QStringList everything = { QStringLiteral("Big/"), QStringLiteral("Big/large.bin"), QStringLiteral("Big/small.txt"),
            QStringLiteral("top.txt") };
        // Both sides and the journal, as the runs leave them: empty when they are as expected.
        const auto differences = [&](const QStringList &onServer, const QStringList &local) {
            QStringList out;
            if (TestUtils::entriesBelow(serverRoot) != onServer) {
                out.append(QStringLiteral("server: ") + TestUtils::entriesBelow(serverRoot).join(QLatin1Char(' ')));
            }
            if (TestUtils::entriesBelow(folder->path()) != local) {
                out.append(QStringLiteral("local: ") + TestUtils::entriesBelow(folder->path()).join(QLatin1Char(' ')));
            }
            if (journalEntries(folder) != local) {
                out.append(QStringLiteral("journal: ") + journalEntries(folder).join(QLatin1Char(' ')));
            }
            // The content of every local file must match the server's copy at the same path.
            for (const auto &[path, content] : FolderFixture::filesBelow(folder->path()).asKeyValueRange()) {
                QFile onServerFile(serverRoot + QLatin1Char('/') + path);
                if (!onServerFile.open(QIODevice::ReadOnly) || onServerFile.readAll() != content) {
                    out.append(QStringLiteral("content: ") + path);
                }
            }
            return out.join(QLatin1Char('\n'));
        };
        // Schedules one run and waits, up to a scaled 30000 ms, until no run is active and the
        // queue is empty; returns false on timeout.
        const auto runAndSettle = [&] {
            _fixture->folderMan->scheduleFolderForImmediateSync(folder);
            return QTest::qWaitFor(
                [&] { return !folder->isSyncRunning() && _fixture->folderMan->scheduleQueue().isEmpty(); }, TestUtils::scaledMs(30000));
        };
        _fixture->folderMan->setSyncEnabled(true);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fixture->folderMan->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
        // Drops index 1, Big/large.bin, which does not exist yet: mid(0, 1) + mid(2) leaves Big/,
        // Big/small.txt and top.txt.
        TWC_TRY_COMPARE(differences(everything.mid(0, 1) + everything.mid(2), everything.mid(0, 1) + everything.mid(2)),
            QString());
        User *trayUser = UserModel::instance()->findUserForAccount(state);
        QVERIFY(trayUser);
        auto *model = trayUser->activityModel();
        // Finds the notice by its type and the start of its subject; -1 when there is none.
        const auto noticeRow = [model] {
            for (int i = 0; i < model->rowCount(); ++i) {
                const auto a = model->index(i).data(ActivityListModel::ActivityRole).value<Activity>();
                if (a.type == Activity::NotificationType && a.subject.startsWith(QLatin1String("The folder "))) {
                    return i;
                }
            }
            return -1;
        };
        QCOMPARE(noticeRow(), -1);

        // The folder grows over the limit of 1 MB.
        QVERIFY(server.putFile(user, serverFolder + QStringLiteral("/Big/large.bin"), QByteArray(1200 * 1000, 'x')));
        QVERIFY(runAndSettle());
        TWC_TRY_VERIFY(noticeRow() >= 0);
        const auto notice = model->index(noticeRow()).data(ActivityListModel::ActivityRole).value<Activity>();
        QCOMPARE(notice.subject, QStringLiteral("The folder Big has surpassed the set folder size limit of 1MB."));
        QCOMPARE(notice.message, QStringLiteral("Would you like to stop syncing this folder?"));
        QCOMPARE(notice.folder, folder->alias());
        // The notice points at the folder's clean path followed by "/Big/", with the trailing
        // slash.
        QCOMPARE(notice.file, folder->cleanPath() + QStringLiteral("/Big/"));
        QStringList labels;
        for (const auto &link : notice.links) {
            labels.append(link.label);
        }
        QCOMPARE(labels, row.actions);
        bool ok = false;
        // Big/ waits in the pending list until the user answers.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok),
            QStringList { QStringLiteral("Big/") });

        // The user answers; the row goes, and the next run follows the answer.
        model->slotTriggerAction(noticeRow(), int(labels.indexOf(row.chosen)));
        QCOMPARE(noticeRow(), -1);
        const bool keep = row.chosen == QLatin1String("Keep syncing");
        // The lists take an entry again without looking for it first.
        const auto listed = [&](SyncJournalDb::SelectiveSyncListType type) {
            auto list = folder->journalDb().getSelectiveSyncList(type, &ok);
            list.removeDuplicates();
            return list;
        };
        // Keeping puts Big/ on the white list and stopping puts it on the black list; the pending
        // list empties either way.
        QCOMPARE(listed(SyncJournalDb::SelectiveSyncWhiteList), keep ? QStringList { QStringLiteral("Big/") } : QStringList());
        QCOMPARE(listed(SyncJournalDb::SelectiveSyncBlackList), keep ? QStringList() : QStringList { QStringLiteral("Big/") });
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok).isEmpty());
        // The folder changes on the server again: the answer decides whether that comes down.
        QVERIFY(server.putFile(user, serverFolder + QStringLiteral("/Big/more.txt"), "more"));
        QVERIFY(runAndSettle());
        QStringList all = everything + QStringList { QStringLiteral("Big/more.txt") };
        all.sort();
        // When the folder is synced, more.txt comes down as well; otherwise the local side and the
        // journal stay at everything, with large.bin already present.
        TWC_TRY_COMPARE(differences(all, row.syncedAfterwards ? all : everything), QString());
    }

    // A call rings once per activity id, for the account it came from; the record does not
    // keep a removed account alive.
    void testCallDialogOncePerActivity()
    {
        auto *state = addAccounts({ Connection::Connected }).first();
        tallowinGui hub(nullptr); // the tray's engine, in which the call windows open
        auto *tray = Systray::instance();
        // Earlier slots may have left requests, so only the ones after this count matter.
        const auto before = tray->callDialogRequests().size();
        Activity call;
        call.type = Activity::NotificationType;
        // The id lies above the signed 32-bit range, so the record must keep ids at full width.
        call.id = 4000000001;
        call.objectType = QStringLiteral("call");
        call.subject = QStringLiteral("Incoming call from Ana");
        call.talkNotificationData.conversationToken = QStringLiteral("room1");
        Activity other = call;
        other.id = call.id + 1;
        {
            // Scoped, so after the block only the registry and the records refer to the account.
            const AccountStatePtr shared(state);
            tray->createCallDialog(call, shared);
            tray->createCallDialog(call, shared);
            // The repeated call is dropped, while the other id adds a second request.
            tray->createCallDialog(other, shared);
        }
        const auto requests = tray->callDialogRequests().mid(before);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).callNotification.id, call.id);
        QCOMPARE(requests.at(0).callNotification.subject, call.subject);
        QCOMPARE(requests.at(0).callNotification.talkNotificationData.conversationToken, QStringLiteral("room1"));
        QCOMPARE(requests.at(1).callNotification.id, other.id);
        QCOMPARE(requests.at(0).accountState.data(), state);
        QCOMPARE(requests.at(1).accountState.data(), state);

        clearAccountsAndFolders();
        // Once the registry drops the account, the stored reference turns null: the record does
        // not keep the account alive.
        QTRY_VERIFY(!tray->callDialogRequests().at(before).accountState);
        // The id stays known after its account went: the server repeating it rings nothing.
        tray->createCallDialog(call, AccountStatePtr());
        QCOMPARE(tray->callDialogRequests().size(), before + 2);
    }

    void testBalloonWithoutNotificationService()
    {
        // No session bus here: the tray's own balloon stands in.
        struct Balloon
        {
            QString title;
            QString message;
            int msecs;
        };
        QList<Balloon> balloons;
        // Captures every balloon the tray would show, instead of showing it.
        Systray::setBalloonHook([&](const QString &title, const QString &message, QSystemTrayIcon::MessageIcon, int msecs) {
            balloons.append({ title, message, msecs });
        });
        tallowinGui hub(nullptr);
        Logger::instance()->postGuiLog(QStringLiteral("Title"), QStringLiteral("a < b"));
        // Reset before the checks, so a failure does not leave the hook pointing at this local
        // list.
        Systray::setBalloonHook({});
        QCOMPARE(balloons.size(), 1);
        QCOMPARE(balloons.first().title, QStringLiteral("Title"));
        // The balloon gets the text unescaped, with '<' as it was.
        QCOMPARE(balloons.first().message, QStringLiteral("a < b"));
        QCOMPARE(balloons.first().msecs, 10000);
    }

    void testNotifyPlainService() { checkNotifications("testNotifyPlainService", false); }
    void testNotifyMarkupService() { checkNotifications("testNotifyMarkupService", true); }

    void testAccountNotices()
    {
        if (!TestUtils::runOnDesktop("testAccountNotices", { .notifications = true })) {
            return;
        }
        TestUtils::UrlRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        tallowinGui hub(nullptr);
        auto account = AccountFixture::makeAccount(*_fixture->server);
        // A high enough version produces no notice, and a Connected state produces no
        // terms-of-service notice.
        account->setServerVersion(QStringLiteral("99.0.0"));
        hub.slotTrayMessageIfServerUnsupported(account);
        hub.slotNeedToAcceptTermsOfService(account, AccountState::Connected);
        QCOMPARE(opened.urls.size(), 0);
        account->setServerVersion(QStringLiteral("10.0.0"));
        hub.slotTrayMessageIfServerUnsupported(account);
        hub.slotNeedToAcceptTermsOfService(account, AccountState::NeedToSignTermsOfService);
        // Exactly two notices arrive: one for the old server version and one for the terms.
        TWC_TRY_COMPARE(TestUtils::receivedNotifications().size(), 2);
        const auto notices = TestUtils::receivedNotifications();
        QCOMPARE(notices.at(0).value("summary").toString(), QStringLiteral("Unsupported Server Version"));
        QVERIFY(notices.at(0).value("body").toString().contains(QStringLiteral("unsupported version 10.0.0")));
        QCOMPARE(notices.at(1).value("summary").toString(), QStringLiteral("Terms of service"));
        QVERIFY(notices.at(1).value("body").toString().contains(account->url().toString()));
        // The terms notice also opened the account's URL, once.
        QCOMPARE(opened.urls, QList<QUrl>({ account->url() }));
        // Unset only on success; a failing check above leaves both handlers set.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void testGuiMessagesDoNotBlock()
    {
        tallowinGui hub(nullptr);
        Logger::instance()->postGuiMessage(QStringLiteral("First"), QStringLiteral("one"));
        // Both calls must return while their boxes are still open, so neither message blocks.
        Logger::instance()->postGuiMessage(QStringLiteral("Second"), QStringLiteral("two"));
        QList<QMessageBox *> boxes;
        const auto widgets = QApplication::topLevelWidgets();
        for (auto *widget : widgets) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                boxes.append(box);
            }
        }
        QCOMPARE(boxes.size(), 2);
        QStringList titles;
        for (auto *box : std::as_const(boxes)) {
            titles.append(box->windowTitle());
            QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
            QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
            QCOMPARE(box->icon(), QMessageBox::Information);
            // With WA_DeleteOnClose set, close() also deletes each box.
            box->close();
        }
        // The order of top-level widgets is not fixed, so the titles are sorted before the
        // comparison.
        titles.sort();
        QCOMPARE(titles, QStringList({ "First", "Second" }));
    }

private:
    static TestUtils::DesktopOptions notificationOptions(bool markup)
    {
        TestUtils::DesktopOptions options{ .notifications = true };
        if (markup) {
            // The markup row adds the body-markup capability that the fake service advertises.
            options.capabilities.append(QStringLiteral("body-markup"));
        }
        return options;
    }

    // The logger's notice reaches the service as exactly the eight arguments of "Notify";
    // the body is escaped only for a service that renders markup.
    void checkNotifications(const char *function, bool markup)
    {
        if (!TestUtils::runOnDesktop(function, notificationOptions(markup))) {
            return;
        }
        tallowinGui hub(nullptr);
        // Holds every character that markup escaping changes, namely '<', '>' and '&', plus a
        // double quote that stays as it is.
        const QString text = QStringLiteral("<b>Tom & Jerry</b> > \"x\"");
        Logger::instance()->postGuiLog(QStringLiteral("Sync <error>"), text);
        Logger::instance()->postGuiLog(QStringLiteral("Plain"), QStringLiteral("nothing to escape"));
        TWC_TRY_COMPARE(TestUtils::receivedNotifications().size(), 2);
        const auto first = TestUtils::receivedNotifications().first();
        // The D-Bus signature of the Notify call: app name, replaces id, icon, summary, body,
        // actions, hints and timeout.
        QCOMPARE(first.value("signature").toString(), QStringLiteral("susssasa{sv}i"));
        QCOMPARE(first.value("app_name").toString(), QStringLiteral("Ostriva Fenwyke Next"));
        // Zero asks for a new notification instead of replacing one.
        QCOMPARE(first.value("replaces_id").toInt(), 0);
        QCOMPARE(first.value("app_icon").toString(), QStringLiteral("Vantory"));
        // The summary is never escaped, even for a service that renders markup.
        QCOMPARE(first.value("summary").toString(), QStringLiteral("Sync <error>"));
        QCOMPARE(first.value("body").toString(),
            markup ? QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &gt; \"x\"") : text);
        QCOMPARE(first.value("actions").toArray().size(), 0);
        QCOMPARE(first.value("hints").toObject(),
            QJsonObject({ { QStringLiteral("desktop-entry"), QStringLiteral("com.ostriva.ostriva-fenwyke-next") } }));
        // -1 leaves the expiry to the notification server.
        QCOMPARE(first.value("expire_timeout").toInt(), -1);
        QCOMPARE(TestUtils::receivedNotifications().at(1).value("body").toString(), QStringLiteral("nothing to escape"));
    }
};

// Creates the application object and runs the private slots in declaration order.
QTEST_MAIN(TestTallowinGui)
#include "test_tallowingui.moc"
