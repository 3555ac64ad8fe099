// The file-details and file-actions windows of a file synced against the test server, on a
// desktop: the details header with and without a lock and tags, which windows the tray keeps
// per file, the details inside the tray window, and the server's actions with their answer.

#include "../tray/traywindowfixture.h"

#include "accounts/accountmanager.h"
#include "filedetails/filedetails.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "enginerun.h"
#include "logcapture.h"
#include "lookcheck.h"
#include "sharingfixture.h"
#include "syncfixture.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QPointer>
#include <QQmlContext>
#include <QSignalSpy>

using namespace TWC;
using namespace TrayWindowFixture;
using TestUtils::SyncFixture;
using SharingFixture::addRootFolder;

namespace {

// Drives the tray's file-details and file-actions windows in a desktop session against a test
// server. syncFiles is the shared setup: it puts a tagged file locked by another user and a plain
// file on the server, runs the sync engine once so the journal carries the lock, then registers a
// paused folder on the synced directory with those records under a connected account state. Each
// test first asks runOnDesktop whether to run, then syncs, makes an Engine, drives the Systray
// singleton, and finds windows by class name and items by object name. cleanup unloads the folders
// before releasing the state and the fixture.
const QString lockedFile = QStringLiteral("Reports/locked.txt");
const QString plainFile = QStringLiteral("plain.txt");

// Top-level Quick windows whose class name starts with type. Class names of QML-declared types
// carry a suffix after the type's name, hence the prefix match.
QList<QQuickWindow *> windowsOfType(const QByteArray &type)
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && QByteArray(quick->metaObject()->className()).startsWith(type)) {
            found.append(quick);
        }
    }
    return found;
}

QList<QQuickWindow *> detailsWindows()
{
    return windowsOfType("FileDetailsWindow");
}

// The rows the header's visible cells take.
int headerRowsShown(QQuickItem *grid)
{
    // Distinct y positions of the visible cells: cells on one row share a top, so the set's size
    // counts rows, and hidden lock or tag cells add none.
    QSet<qreal> tops;
    const auto cells = grid->childItems();
    for (auto *cell : cells) {
        if (cell->isVisible()) {
            tops.insert(cell->y());
        }
    }
    return int(tops.size());
}

// Texts of the visible tag chips under the page; chips that exist but are hidden are left out.
QStringList shownTags(QQuickItem *page)
{
    QStringList tags;
    for (auto *chip : findItems(page, QStringLiteral("fileTag"))) {
        if (chip->isVisible()) {
            tags.append(chip->property("text").toString());
        }
    }
    return tags;
}

} // namespace

// Each test needs a desktop session; the fields hold what syncFiles builds and cleanup tears down.
class TestFileDetailsWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _fixture;
    // The state the folder is registered under, fed Connected in syncFiles.
    AccountStatePtr _state;
    // A folder registry of the test's own, unloaded in cleanup before the state its folders point
    // to is released.
    std::unique_ptr<FolderMan> _folderMan;
    Folder *_folder = nullptr;

    TestUtils::TestServer &server() { return _fixture->server(); }
    QString path(const QString &relative) const { return _fixture->localPath(relative); }

    // Two files synced by a run of the engine: one locked by Bob with five tags, one plain;
    // the registry's folder on the fixture's local folder with their records.
    void syncFiles()
    {
        // A new fixture for each test that syncs.
        _fixture = std::make_unique<SyncFixture>();
        QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->serverMkdir(QStringLiteral("Reports")));
        // 1536 bytes, which the header shows as 1.50 KiB.
        QVERIFY(_fixture->serverWrite(lockedFile, QByteArray(1536, 'l')));
        QVERIFY(_fixture->serverWrite(plainFile, "plain"));
        TestUtils::TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.displayName = QStringLiteral("Bob");
        lock.timeout = 1800;
        // Lock held by another user with an 1800 s timeout; setLock's result must be non-empty.
        QVERIFY(!server().setLock({}, lockedFile, lock).isEmpty());
        // Three tags plus two given as objects with name and id, five in all, which the header
        // shows as three chips and +2.
        QVERIFY(server().setFileTags(server().user(), lockedFile,
            { QStringLiteral("budget"), QStringLiteral("draft"), QStringLiteral("q3") },
            { QJsonObject { { QStringLiteral("name"), QStringLiteral("finance") }, { QStringLiteral("id"), QStringLiteral("7") } },
                QJsonObject { { QStringLiteral("name"), QStringLiteral("archive") }, { QStringLiteral("id"), QStringLiteral("8") } } }));
        // The listing names locks only to a client that knows the server keeps them.
        QVERIFY(_fixture->mergeServerCapabilities(
            { { QStringLiteral("files"), QJsonObject { { QStringLiteral("locking"), QStringLiteral("1.0") } } } }));
        {
            // The engine run lives only in this block, ending before the journal is read and the
            // folder added.
            TestUtils::EngineRun engine(*_fixture);
            const auto result = engine.run();
            // Both must hold: a finished run may still have failed.
            QVERIFY(result.finished && result.success);
        }
        // Without the lock in the synced record the header would have no lock row.
        QVERIFY(_fixture->journalRecord(lockedFile)._lockstate._locked);

        // A counting state fed Connected, so the account counts as online to the windows.
        _state = AccountStatePtr(new AccountFixture::CountingState(_fixture->account()));
        static_cast<AccountFixture::CountingState *>(_state.data())->feed(ConnectionValidator::Connected);
        _folderMan = std::make_unique<FolderMan>();
        // Registered on the fixture's local directory and paused so it does not sync during the
        // test.
        _folder = addRootFolder(*_folderMan, _state.data(), _fixture->localPath());
        QVERIFY(_folder);
        _folder->setSyncPaused(true);
        // Records copied from the fixture's journal into the registered folder's own journal, the
        // Reports directory above the locked file included.
        for (const auto &file : { QStringLiteral("Reports"), lockedFile, plainFile }) {
            QVERIFY(_folder->journalDb().setFileRecord(_fixture->journalRecord(file)));
        }
    }

    // The page of a details window once its file's tags are in (or known to be none).
    QQuickItem *loadedPage(QQuickWindow *window, int expectedTags)
    {
        // Null if the page or its FileDetails is not there, or if totalTags does not reach
        // expectedTags in time; waiting on the count is how the test knows the tag request was
        // answered.
        auto *page = findItem(window, QStringLiteral("fileDetailsPage"));
        if (!page) {
            return nullptr;
        }
        auto *details = page->property("fileDetails").value<FileDetails *>();
        if (!details) {
            return nullptr;
        }
        if (!QTest::qWaitFor([&] { return page->property("totalTags").toInt() == expectedTags; }, SyncFixture::defaultTimeoutMs)) {
            return nullptr;
        }
        // One more event pass so bindings that depend on the count can settle.
        QCoreApplication::processEvents();
        return page;
    }

private slots:
    // Names each test's desktop session: a status notifier for the tray drawer test, a window
    // manager for the placement test.
    void initTestCase()
    {
        TestUtils::startOnDesktop({ { "testDetailsWindows" }, { "testTrayDrawer", { .statusNotifier = true } },
            { "testActionsWindow" }, { "testWindowsInsideScreen", { .windowManager = true } }, { "testWindowsGoWithAccount" } });
    }

    void cleanup()
    {
        // Null when a test returned before syncFiles, as it does when runOnDesktop says not to
        // run.
        if (_folderMan) {
            _folderMan->unloadAndDeleteAllFolders();
        }
        _folderMan.reset();
        _state.reset();
        _fixture.reset();
    }

    // The header: a row each for name, size and age, lock and tags (three chips and "+2");
    // a plain file has two rows. One window per file: asked twice it comes up again on the
    // sharing page; a second file's window leaves the first open but untracked; a closed one
    // is destroyed by the next walk. Without an engine or a folder nothing opens.
    void testDetailsWindows()
    {
        // Returns early, passing, when runOnDesktop says not to run here.
        if (!TestUtils::runOnDesktop("testDetailsWindows")) {
            return;
        }
        syncFiles();
        // A QVERIFY inside syncFiles returns only from syncFiles, so its failure is checked here.
        if (QTest::currentTestFailed()) {
            return;
        }
        auto *tray = Systray::instance();
        {
            // Before any Engine exists the tray only logs and opens no window.
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.systray"));
            tray->createShareDialog(path(plainFile));
            QVERIFY(log.contains(QStringLiteral("as no tray engine was available")));
            QVERIFY(detailsWindows().isEmpty());
        }
        // The engine the tray's windows load into; its loader collects QML warnings.
        Engine engine;
        auto &loader = *engine.loader;
        // The page tells the tray's sharing request by the enumeration's name.
        std::unique_ptr<QObject> pageNames(loader.createFromText(
            "import QtQml\nimport com.brennik.doduvozired.desktopclient\nQtObject { property int sharing: Systray.Sharing }"));
        QVERIFY(pageNames);
        QCOMPARE(pageNames->property("sharing").toInt(), int(Systray::FileDetailsPage::Sharing));

        // Every step below runs in the light and the dark look, each pass starting and ending with
        // no details window.
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            // A spy per pass, so its counts cover only this pass.
            QSignalSpy pages(tray, &Systray::showFileDetailsPage);
            tray->createShareDialog(path(lockedFile));
            QCOMPARE(detailsWindows().size(), 1);
            // A QPointer, so the test can see later whether the window still exists.
            QPointer<QQuickWindow> locked = detailsWindows().constFirst();
            QVERIFY(QTest::qWaitForWindowExposed(locked));
            // Five tags expected on the locked file.
            auto *page = loadedPage(locked, 5);
            QVERIFY2(page, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
            auto *grid = findItem(locked, QStringLiteral("fileDetailsHeaderGrid"));
            // Four rows: name, size and age, lock, tags.
            QCOMPARE(grid->property("rows").toInt(), 4);
            // Rows counted from the visible cells, retried until the layout places them.
            TWC_TRY_COMPARE(headerRowsShown(grid), 4);
            QCOMPARE(findItem(locked, QStringLiteral("fileDetailsName"))->property("text").toString(), QStringLiteral("locked.txt"));
            QVERIFY(findItem(locked, QStringLiteral("fileDetailsSizeAndAge"))->property("text").toString().startsWith(QStringLiteral("1.50 KiB, ")));
            QVERIFY(findItem(locked, QStringLiteral("fileDetailsLock"))->property("text").toString().startsWith(QStringLiteral("Locked by Bob")));
            QCOMPARE(shownTags(page), (QStringList { QStringLiteral("budget"), QStringLiteral("draft"), QStringLiteral("q3") }));
            auto *overflow = findItem(locked, QStringLiteral("fileTagOverflow"));
            QVERIFY(overflow->isVisible());
            QCOMPARE(overflow->property("text").toString(), QStringLiteral("+2"));
            // The hidden tags show on hovering the overflow chip.
            QTest::mouseMove(locked, QPoint(1, 1));
            hover(overflow);
            auto *toolTip = overflow->findChild<QObject *>(QStringLiteral("fileTagOverflowToolTip"));
            QVERIFY(toolTip);
            TWC_TRY_VERIFY(toolTip->property("visible").toBool());
            const QString hidden = toolTip->property("text").toString();
            QVERIFY2(hidden.contains(QStringLiteral("finance")) && hidden.contains(QStringLiteral("archive")), qPrintable(hidden));
            // No close button in a separate window; the tray drawer shows one.
            QVERIFY(!findItem(locked, QStringLiteral("fileDetailsCloseButton"))->isVisible());
            // The title starts with the file name; what follows is not checked.
            QVERIFY(locked->title().startsWith(QStringLiteral("File details of locked.txt · ")));
            QVERIFY(findItem(locked, QStringLiteral("shareView")));
            // A screenshot per look, named by the file's state and the look; an empty result
            // fails.
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(locked, QStringLiteral("filedetails-window-locked-") + lookName(dark)).isEmpty());

            // Asked again: the same window, and the sharing page asked for each time.
            tray->createShareDialog(path(lockedFile));
            QCOMPARE(detailsWindows().size(), 1);
            // Two requests in this pass, both for the locked file's sharing page.
            QCOMPARE(pages.size(), 2);
            for (const auto &arguments : std::as_const(pages)) {
                QCOMPARE(arguments.at(0).toString(), path(lockedFile));
                QCOMPARE(arguments.at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
            }

            // A second file: its own window, tracked alone; the first stays open.
            tray->createFileActivityDialog(path(plainFile));
            QCOMPARE(detailsWindows().size(), 2);
            // The activity dialog asks for the Activity page.
            QCOMPARE(pages.constLast().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Activity);
            // Whichever of the two windows is not the first.
            QQuickWindow *plain = detailsWindows().at(0) == locked ? detailsWindows().at(1) : detailsWindows().at(0);
            QVERIFY(QTest::qWaitForWindowExposed(plain));
            auto *plainPage = loadedPage(plain, 0);
            QVERIFY(plainPage);
            auto *plainGrid = findItem(plain, QStringLiteral("fileDetailsHeaderGrid"));
            // No lock and no tags, so two rows.
            QCOMPARE(plainGrid->property("rows").toInt(), 2);
            TWC_TRY_COMPARE(headerRowsShown(plainGrid), 2);
            QVERIFY(!findItem(plain, QStringLiteral("fileDetailsLock"))->isVisible());
            QVERIFY(!findItem(plain, QStringLiteral("fileDetailsTags"))->isVisible());
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(plain, QStringLiteral("filedetails-window-plain-") + lookName(dark)).isEmpty());
            // Raising all tracked windows succeeds with the plain file's window tracked; raising
            // by the locked file's path fails since its window is no longer tracked.
            QVERIFY(tray->raiseAllFileDetailsWindows());
            QVERIFY(!tray->raiseFileDetailsWindows(path(lockedFile)));
            // Untracked is not closed: the window is alive and visible.
            QVERIFY(locked && locked->isVisible());
            // Untracked, the first file's window is not found again: a new one opens.
            tray->createShareDialog(path(lockedFile));
            // Three windows: the untracked one, the plain file's, and the new one for the locked
            // file.
            QCOMPARE(detailsWindows().size(), 3);
            locked->close();
            // Closing the untracked window does not delete it.
            QVERIFY(locked);

            // Closed by the user, a tracked window is destroyed by the next walk.
            QPointer<QQuickWindow> third;
            // The new window for the locked file is the one that is not locked.
            for (auto *window : detailsWindows()) {
                if (window != locked && window->property("localPath").toString() == path(lockedFile)) {
                    third = window;
                }
            }
            QVERIFY(QTest::qWaitForWindowExposed(third));
            third->close();
            // With the first window untracked and the third closed, the walk finds nothing to
            // raise and destroys the closed one.
            QVERIFY(!tray->raiseAllFileDetailsWindows());
            QTRY_VERIFY(!third);
            // Destroys what remains, the untracked first window and the plain one among them, so
            // the next pass starts with none.
            for (auto *window : detailsWindows()) {
                tray->destroyDialog(window);
            }
            QTRY_VERIFY(detailsWindows().isEmpty());
        }

        // The two documents no window places yet load as well. The activity rows read the
        // tray's model, which the tray names in its engine when it makes its window.
        tray->qmlEngine()->rootContext()->setContextProperty(QStringLiteral("activityModel"), QVariant::fromValue<QObject *>(nullptr));
        // Loaded directly with an account state and path to catch load errors in a document no
        // window uses.
        std::unique_ptr<QObject> activities(loader.create(QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/FileActivityView.qml")),
            { { QStringLiteral("accountState"), QVariant::fromValue(_state.data()) }, { QStringLiteral("localPath"), path(plainFile) } }));
        QVERIFY(activities);
        std::unique_ptr<QObject> tab(loader.create(QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/VYTabButton.qml")),
            { { QStringLiteral("text"), QStringLiteral("Sharing") }, { QStringLiteral("svgCustomColorSource"), QStringLiteral("image://svgimage-custom-color/account-group.svg") } }));
        QVERIFY(tab);

        // A path no folder holds: a warning and no window.
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.systray"));
        tray->createShareDialog(QDir::tempPath() + QStringLiteral("/elsewhere.txt"));
        QVERIFY(log.contains(QStringLiteral("no responsible folder found")));
        QVERIFY(detailsWindows().isEmpty());
        // Fails on any QML warning the loader collected during the whole test.
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // Files' windows on a desktop with a window manager, where another window covers the top
    // of the screen and leaves too little room below it, the pointer in a corner: each opens
    // wholly inside the screen's free area, title bar included.
    void testWindowsInsideScreen()
    {
        if (!TestUtils::runOnDesktop("testWindowsInsideScreen", { .windowManager = true })) {
            return;
        }
        syncFiles();
        if (QTest::currentTestFailed()) {
            return;
        }
        Engine engine;
        auto *tray = Systray::instance();
        auto *screen = QGuiApplication::primaryScreen();
        // The available geometry leaves out panels; every window frame must fit inside it.
        const QRect area = screen->availableGeometry();
        QQuickWindow crowd;
        crowd.setTitle(QStringLiteral("Another program"));
        // Covers the top three fifths of the area: on an area 1000 px tall, 600 px are covered and
        // 400 stay free.
        crowd.setGeometry(area.left(), area.top(), area.width(), area.height() * 3 / 5);
        crowd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&crowd));
        // Pointer five pixels in from the bottom-right corner of the area.
        TestUtils::DesktopInput::moveMouse(area.bottomRight() - QPoint(5, 5));
        QStringList files;
        // Four new files on disk with journal records, so each gets its own window.
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("file%1.txt").arg(i);
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            auto record = SharingFixture::syncedRecord(name, ItemTypeFile);
            QVERIFY(_folder->journalDb().setFileRecord(record));
            files.append(name);
        }
        QList<QPointer<QQuickWindow>> opened;
        for (const auto &name : std::as_const(files)) {
            const auto before = detailsWindows();
            // Alternates share and activity dialogs, so both ways of opening are placed.
            if (opened.size() % 2 == 0) {
                tray->createShareDialog(path(name));
            } else {
                tray->createFileActivityDialog(path(name));
            }
            QQuickWindow *window = nullptr;
            // The window missing from the list taken before the call is the new one.
            for (auto *candidate : detailsWindows()) {
                window = before.contains(candidate) ? window : candidate;
            }
            QVERIFY(window);
            opened.append(window);
            // Placed and framed by the window manager, as the user sees it.
            QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
            // A top frame margin above zero means the window manager has framed it, so
            // frameGeometry includes the title bar.
            TWC_TRY_VERIFY(window->frameMargins().top() > 0);
            // The whole frame must lie inside the available area; the message gives the frame and
            // the area's size.
            QVERIFY2(area.contains(window->frameGeometry()),
                qPrintable(QStringLiteral("%1: %2,%3 %4x%5 outside %6x%7").arg(name).arg(window->frameGeometry().x())
                        .arg(window->frameGeometry().y()).arg(window->frameGeometry().width()).arg(window->frameGeometry().height())
                        .arg(area.width()).arg(area.height())));
        }
        for (const auto &window : std::as_const(opened)) {
            tray->destroyDialog(window);
        }
        QTRY_VERIFY(detailsWindows().isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);
    }

    // Removing an account closes the details and actions windows of its files; another
    // account's window stays.
    void testWindowsGoWithAccount()
    {
        if (!TestUtils::runOnDesktop("testWindowsGoWithAccount")) {
            return;
        }
        syncFiles();
        if (QTest::currentTestFailed()) {
            return;
        }
        Engine engine;
        auto *tray = Systray::instance();
        // The registry's account for the synced folder; the fixture's own state keeps a
        // second folder.
        auto *removed = AccountManager::instance()->addAccount(_fixture->account());
        QVERIFY(removed);
        // Drops the folder syncFiles made under the fixture's own state so it can be added again
        // under the registry's account.
        _folderMan->unloadAndDeleteAllFolders();
        _folder = addRootFolder(*_folderMan, removed, _fixture->localPath());
        QVERIFY(_folder);
        _folder->setSyncPaused(true);
        for (const auto &file : { QStringLiteral("Reports"), lockedFile, plainFile }) {
            QVERIFY(_folder->journalDb().setFileRecord(_fixture->journalRecord(file)));
        }
        // A second root in the temp directory, its folder under the fixture's own state, which
        // this test does not remove.
        const QString otherRoot = QDir::tempPath() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(otherRoot));
        QFile otherFile(otherRoot + QStringLiteral("/kept.txt"));
        QVERIFY(otherFile.open(QIODevice::WriteOnly));
        auto *other = addRootFolder(*_folderMan, _state.data(), otherRoot);
        QVERIFY(other);
        other->setSyncPaused(true);
        QVERIFY(other->journalDb().setFileRecord(SharingFixture::syncedRecord(QStringLiteral("kept.txt"), ItemTypeFile)));

        // Two details windows and an actions window for the removed account's files, one details
        // window for the other account's file.
        tray->createShareDialog(path(lockedFile));
        tray->createFileActivityDialog(path(plainFile));
        tray->showFileActionsDialog(path(plainFile));
        tray->createShareDialog(otherRoot + QStringLiteral("/kept.txt"));
        QCOMPARE(detailsWindows().size(), 3);
        QCOMPARE(windowsOfType("FileActionsWindow").size(), 1);
        for (auto *window : detailsWindows()) {
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        // Waits for the first window's share view before the account goes.
        QTRY_VERIFY_WITH_TIMEOUT(findItem(detailsWindows().constFirst(), QStringLiteral("shareView")), SyncFixture::defaultTimeoutMs);

        // Deleting the account must close its files' details and actions windows, leaving only
        // kept.txt's.
        AccountManager::instance()->deleteAccount(removed);
        QTRY_COMPARE(detailsWindows().size(), 1);
        QCOMPARE(detailsWindows().constFirst()->property("localPath").toString(), otherRoot + QStringLiteral("/kept.txt"));
        QTRY_VERIFY(windowsOfType("FileActionsWindow").isEmpty());
        tray->destroyDialog(detailsWindows().constFirst());
        QTRY_VERIFY(detailsWindows().isEmpty());
        _folderMan->unloadAndDeleteAllFolders();
        TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);
    }

    // The tray window's drawer opens on the file's sharing page, with its close button.
    void testTrayDrawer()
    {
        if (!TestUtils::runOnDesktop("testTrayDrawer", { .statusNotifier = true })) {
            return;
        }
        syncFiles();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Every line from the tray window's start on: the drawer's views are built before
        // any file is chosen.
        TestUtils::LogCapture log;
        Engine engine;
        auto &loader = *engine.loader;
        auto *tray = Systray::instance();
        // create builds the tray window; showWindow then puts it on screen.
        tray->create();
        auto *window = tray->trayWindow();
        QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The drawer is looked up by object name among the window's children.
        auto *drawer = window->findChild<QObject *>(QStringLiteral("fileDetailsDrawer"));
        QVERIFY(drawer);

        {
            QSignalSpy shown(tray, &Systray::showFileDetails);
            // An empty path and a path outside every folder: neither emits showFileDetails nor
            // opens the drawer, and the second logs that no folder holds it.
            tray->presentShareViewInTray(QString());
            tray->presentShareViewInTray(QDir::tempPath() + QStringLiteral("/elsewhere.txt"));
            QVERIFY(log.contains(QStringLiteral("no responsible folder found")));
            QVERIFY(shown.isEmpty());
            QVERIFY(!drawer->property("opened").toBool());
        }

        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QSignalSpy pages(tray, &Systray::showFileDetailsPage);
            // Opens the drawer on the Sharing page, one page request per pass.
            tray->presentShareViewInTray(path(lockedFile));
            TWC_TRY_VERIFY(drawer->property("opened").toBool());
            QCOMPARE(pages.size(), 1);
            QCOMPARE(pages.constFirst().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
            auto *content = drawer->property("contentItem").value<QQuickItem *>();
            auto *view = findItem(content, QStringLiteral("fileDetailsView"));
            QVERIFY(view);
            QCOMPARE(view->property("localPath").toString(), path(lockedFile));
            auto *swipe = findItem(content, QStringLiteral("fileDetailsSwipeView"));
            // The swipe view's current item is the share view's loader, the Sharing page.
            QCOMPARE(swipe->property("currentItem").value<QQuickItem *>(), findItem(content, QStringLiteral("shareViewLoader")));
            QVERIFY(findItem(content, QStringLiteral("shareView")));
            auto *close = findItem(content, QStringLiteral("fileDetailsCloseButton"));
            // In the drawer the close button is shown, unlike in the separate window.
            QVERIFY(close && close->isVisible());
            // A cross that stands out in either look, and a tool tip that says what it does.
            TWC_TRY_VERIFY2(LookCheck::contrast(close) >= 100, qPrintable(QString::number(LookCheck::contrast(close))));
            QVERIFY(close->property("iconSource").toString().contains(QLatin1String("close.svg")));
            QTest::mouseMove(window, QPoint(1, 1));
            hover(close);
            QObject *tip = nullptr;
            // The tool tip is found among the button's children by class; the last match is kept.
            for (auto *child : close->findChildren<QObject *>()) {
                tip = child->inherits("QQuickToolTip") ? child : tip;
            }
            QVERIFY(tip);
            TWC_TRY_VERIFY(tip->property("visible").toBool());
            QCOMPARE(tip->property("text").toString(), QStringLiteral("Dismiss"));
            auto *page = findItem(content, QStringLiteral("fileDetailsPage"));
            // Five tags in the drawer, as in the separate window.
            QTRY_COMPARE_WITH_TIMEOUT(page->property("totalTags").toInt(), 5, SyncFixture::defaultTimeoutMs);
            TWC_TRY_COMPARE(headerRowsShown(findItem(content, QStringLiteral("fileDetailsHeaderGrid"))), 4);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("filedetails-tray-drawer-") + lookName(dark)).isEmpty());
            // The close button closes the drawer, ready for the next pass.
            click(close);
            TWC_TRY_VERIFY(!drawer->property("opened").toBool());
        }
        // A share view without a file yet is routine, nothing to warn about.
        QVERIFY2(!log.contains(QStringLiteral("Not updating share model data")), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // The tray window logs each opening of the drawer.
        QStringList warnings = loader.warnings();
        // The drawer's log line on each opening is the only warning allowed; any other fails the
        // test.
        warnings.removeIf([](const QString &line) { return line.contains(QLatin1String("About to show file details view in tray for")); });
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The server's actions for the file; a click shows the answer as plain text, and a click
    // on the answer opens its link, only that, and closes the window. Without an account
    // state or a folder nothing opens.
    void testActionsWindow()
    {
        if (!TestUtils::runOnDesktop("testActionsWindow")) {
            return;
        }
        syncFiles();
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString actions = QStringLiteral("/ocs/v2.php/apps/testactions/");
        auto capabilities = server().capabilities();
        // Two actions for text files: Summarise by POST with the file id in its URL and a fileId
        // param, Translate by GET with a server icon and no params.
        capabilities.insert(QStringLiteral("client_integration"),
            QJsonObject { { QStringLiteral("testapp"),
                QJsonObject { { QStringLiteral("version"), 0.1 },
                    { QStringLiteral("context-menu"),
                        QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("Summarise") },
                                         { QStringLiteral("url"), actions + QStringLiteral("summary/{fileId}") },
                                         { QStringLiteral("method"), QStringLiteral("POST") },
                                         { QStringLiteral("mimetype_filters"), QStringLiteral("text/") },
                                         { QStringLiteral("params"), QJsonObject { { QStringLiteral("fileId"), QString() } } } },
                            QJsonObject { { QStringLiteral("name"), QStringLiteral("Translate") },
                                { QStringLiteral("url"), actions + QStringLiteral("translate") },
                                { QStringLiteral("method"), QStringLiteral("GET") },
                                { QStringLiteral("icon"), QStringLiteral("/core/img/translate.svg") },
                                { QStringLiteral("mimetype_filters"), QStringLiteral("text/") } } } } } } });
        QVERIFY(server().setCapabilities(capabilities));
        // The account takes the new capabilities, from which the window's model builds its list.
        _fixture->account()->setCapabilities(server().capabilities().toVariantMap());
        // Markup in the answer stays text; the link is the one the model made of the answer.
        const QString answerText = QStringLiteral("<b>Summary</b> <a href=\"http://127.0.0.1:1/x\">ready</a>");
        // The test action answers 200 with one row whose only child is a URL element, the markup
        // as its text and /f/12 as its link.
        QVERIFY(server().setTestActionAnswer(200, true));
        QVERIFY(server().setTestActionReply(QJsonObject {
            { QStringLiteral("root"),
                QJsonObject { { QStringLiteral("rows"),
                    QJsonArray { QJsonObject { { QStringLiteral("children"),
                        QJsonArray { QJsonObject { { QStringLiteral("element"), QStringLiteral("URL") },
                            { QStringLiteral("text"), answerText }, { QStringLiteral("url"), QStringLiteral("/f/12") } } } } } } } } } }));

        auto *tray = Systray::instance();
        Engine engine;
        auto &loader = *engine.loader;
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.systray"));
            // No account state: logged, and no window.
            tray->createFileActionsDialogWithAccountState(path(plainFile), nullptr, QString(), QString());
            QVERIFY(log.contains(QStringLiteral("no account state provided")));
            // A path no folder holds: logged as well, and still no window.
            tray->showFileActionsDialog(QDir::tempPath() + QStringLiteral("/elsewhere.txt"));
            QVERIFY(log.contains(QStringLiteral("no responsible folder found")));
            QVERIFY(windowsOfType("FileActionsWindow").isEmpty());
        }

        // http URLs go to the recorder instead of a browser, so the opened link can be checked;
        // the handler is removed at the end.
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            tray->presentFileActionsViewInSystray(path(plainFile));
            QCOMPARE(windowsOfType("FileActionsWindow").size(), 1);
            QPointer<QQuickWindow> window = windowsOfType("FileActionsWindow").constFirst();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->title(), QStringLiteral("File actions for plain.txt"));
            auto *list = findItem(window, QStringLiteral("fileActionsList"));
            // Two actions once the list has loaded.
            TWC_TRY_COMPARE(list->property("count").toInt(), 2);
            QList<QQuickItem *> entries;
            TWC_TRY_COMPARE((entries = findItems(list, QStringLiteral("fileActionEntry"))).size(), 2);
            // Sorted by y, so the entries compare in on-screen order.
            std::sort(entries.begin(), entries.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            QCOMPARE(entries.at(0)->property("text").toString(), QStringLiteral("Summarise"));
            QCOMPARE(entries.at(1)->property("text").toString(), QStringLiteral("Translate"));
            auto *response = findItem(window, QStringLiteral("fileActionResponse"));
            // No answer shown before a click.
            QVERIFY(!response->isVisible());
            // The file's type icon comes from the server.
            constexpr int imageReady = 1; // Image.Ready
            QTRY_COMPARE_WITH_TIMEOUT(findItem(window, QStringLiteral("fileActionsFileIcon"))->property("status").toInt(), imageReady,
                SyncFixture::defaultTimeoutMs);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("fileactions-window-") + lookName(dark)).isEmpty());

            // The server's call count before the click, to show the click makes exactly one.
            const auto before = server().testActionCalls().size();
            click(entries.at(0));
            QTRY_VERIFY_WITH_TIMEOUT(response->isVisible(), SyncFixture::defaultTimeoutMs);
            QCOMPARE(server().testActionCalls().size(), before + 1);
            auto *label = findItem(window, QStringLiteral("fileActionResponseLabel"));
            // The label holds the answer as sent, markup included.
            QCOMPARE(label->property("text").toString(), answerText);
            // Plain text, so the markup shows literally and its anchor is not a link.
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            // Underlined, marking the answer as something to click.
            QVERIFY(label->property("font").value<QFont>().underline());
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("fileactions-window-answer-") + lookName(dark)).isEmpty());

            // Clicking the answer closes the window, and the QPointer becomes null.
            click(findItem(window, QStringLiteral("fileActionResponseArea")));
            QTRY_VERIFY(!window);
            QCOMPARE(recorder.urls.size(), 1);
            // One URL opened: the account address plus /f/12 from the row's url, not the address
            // inside the markup.
            QCOMPARE(recorder.urls.takeFirst().toString(), _fixture->account()->url().toString() + QStringLiteral("/f/12"));
        }
        // Handler removed so later tests open links as usual.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }
};

// A full GUI application, since these tests show windows.
QTEST_MAIN(TestFileDetailsWindows)
#include "test_filedetailswindows.moc"
