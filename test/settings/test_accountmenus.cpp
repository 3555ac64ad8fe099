// The account page's folder and subfolder menus against the loopback server: their entries per
// situation, the menu look and life, clicks on the rows, and the dialogs the menus open (a
// directory's ignore patterns, a new local folder).

#include "colorscheme.h"
#include "e2ekeys.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "qmltestloader.h"
#include "rootskip.h"
#include "waiting.h"

#include "config/configfile.h"
#include "dialogs/foldercreationdialog.h"
#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/ignorelisttablewidget.h"
#include "syncjournaldb.h"
#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

using namespace TWC;
using TestUtils::ModalDriver;

namespace {

// One data row of folderMenu: each flag sets up one situation before the menu opens, and entries
// is the expected menu as entriesOf writes it. For example, "-Force sync now" is a disabled entry,
// and "Availability>Free up local space" is an entry inside the Availability submenu.
struct FolderMenuRow
{
    bool paused = false;
    bool syncing = false;
    bool disconnected = false;
    bool expanded = false;
    bool vfs = false;
    bool experimental = false;
    bool noPlugins = false;
    bool localMissing = false;
    QStringList entries {}; // "-" before a disabled entry, "Sub>" before a submenu's entries
};

// One data row of subfolderMenu. path is relative to the synced folder, for example "A/deep". e2e
// defaults to true, so the account gets encryption API support unless a row turns it off.
struct SubMenuRow
{
    QString path;
    bool e2e = true;
    bool localMissing = false;
    bool vfs = false;
    QStringList entries {};
};

// These three entries open every folder-menu expectation. The "local folder missing" row rebuilds
// them with the third one disabled.
const QStringList folderHead { QStringLiteral("Open folder"), QStringLiteral("Edit Ignored Files"), QStringLiteral("Create new folder") };
const QString chooseEntry = QStringLiteral("Choose what to sync");
const QString forceEntry = QStringLiteral("Force sync now");
const QString pauseEntry = QStringLiteral("Pause sync");
const QString removeEntry = QStringLiteral("Remove folder sync connection");
// The two entries of the Availability submenu, written with the submenu title and '>' in front, as
// entriesOf produces them.
const QStringList availability { QStringLiteral("Availability>Make always available locally"), QStringLiteral("Availability>Free up local space") };

// The menu's entries in order, as the rows of the tables write them.
QStringList entriesOf(const QMenu *menu, const QString &prefix = QString())
{
    // Separators are dropped, so expectations list only actions. A submenu contributes its own
    // entries with its title added to the prefix, so nesting reads "Outer>Inner>text". The
    // submenu's own enabled state is not recorded. The "-" for a disabled entry goes before the
    // prefix, as in "-Availability>Free up local space".
    QStringList entries;
    for (auto *action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        if (action->menu()) {
            entries << entriesOf(action->menu(), prefix + action->text() + QLatin1Char('>'));
            continue;
        }
        entries << (action->isEnabled() ? QString() : QStringLiteral("-")) + prefix + action->text();
    }
    return entries;
}

// Depth-first search that returns the first leaf action whose text matches exactly. Submenu titles
// never match, because only actions without a menu are compared. Returns nullptr when nothing
// matches.
QAction *actionOf(const QMenu *menu, const QString &text)
{
    for (auto *action : menu->actions()) {
        if (action->menu()) {
            if (auto *inner = actionOf(action->menu(), text)) {
                return inner;
            }
        } else if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Plays the user of menus that run in their own loop: each menu without a parent that shows
// is handed to the action once its loop runs, and closed afterwards.
class MenuDriver : public QObject
{
public:
    using Action = std::function<void(QMenu *menu)>;
    // The filter is installed on the application, so it sees the Show event of every widget,
    // including a menu whose exec loop blocks the code that opened it.
    explicit MenuDriver(Action action)
        : _action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    // Removing the filter ends the driving, so a driver only acts while it is alive on the stack
    // of one test step.
    ~MenuDriver() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        // Only menus without a parent widget are driven. The folder menu, which openFolderMenu
        // finds as a child of the list, is left alone.
        if (event->type() == QEvent::Show && menu && !menu->parentWidget()) {
            // The menu may be deleted before the queued call runs, or by the action itself. The
            // guard then becomes null, and the action or the close is skipped.
            QPointer<QMenu> guard(menu);
            // Queued, the action runs once the event loop turns after the show, that is, inside
            // the menu's own loop while it is visible. Closing the menu afterwards lets that loop
            // return to the caller.
            QMetaObject::invokeMethod(
                this,
                [this, guard] {
                    if (guard) {
                        _action(guard);
                    }
                    if (guard) {
                        guard->close();
                    }
                },
                Qt::QueuedConnection);
        }
        // Returning false lets the Show event still reach the menu.
        return false;
    }

private:
    Action _action;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable or absent file yields "<missing>", so it compares unequal to both expected
    // contents instead of passing as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The open ignore-patterns dialog (a window of its own with the pattern table).
QDialog *openIgnoreDialog()
{
    // The dialog is a window of its own, so top-level widgets are searched. It is recognised by
    // being visible and holding an IgnoreListTableWidget; the result is nullptr when none is open.
    for (auto *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible() && dialog->findChild<IgnoreListTableWidget *>()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

// Registering the row structs lets QTest::addColumn and QFETCH carry them as test data.
Q_DECLARE_METATYPE(FolderMenuRow)
Q_DECLARE_METATYPE(SubMenuRow)

class TestAccountMenus : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // The fixture's one synced folder for the server's /Docs, set in init and cleared in cleanup
    // before the fixture goes.
    Folder *_folder = nullptr;
    // Rebuilt by makePage in each test, and reset first in cleanup so the page goes before the
    // fixture state it shows.
    std::unique_ptr<AccountSettings> _page;
    // Saved once in initTestCase, so cleanup can restore them after the "no plug-in" row empties
    // them.
    QStringList _libraryPaths;

    // Runs one sync of the folder with syncing enabled only for that run. Afterwards syncing is
    // disabled again, so no run starts by itself later in the test. Returns whether the fixture
    // saw the folder come to rest.
    bool runQueued()
    {
        // The spy exists before the folder is scheduled, so a quick finish is not missed.
        QSignalSpy finished(_folder, &Folder::syncFinished);
        // The folder is scheduled only when it is not queued yet, so a test that scheduled it
        // already does not queue it a second time.
        if (!_fx->folderMan->scheduleQueue().contains(_folder)) {
            _fx->folderMan->scheduleFolder(_folder);
        }
        _fx->folderMan->setSyncEnabled(true);
        const bool rested = _fx->waitUntilRested(_folder, finished);
        _fx->folderMan->setSyncEnabled(false);
        return rested;
    }

    void makePage()
    {
        // A fixed 720×600 size gives the rows stable geometry for the clicks placed with
        // visualRect. Showing the page lets the view lay out its rows.
        _page = std::make_unique<AccountSettings>(_fx->state);
        _page->resize(720, 600);
        _page->show();
    }

    [[nodiscard]] FolderStatusView *list() const { return _page->folderList(); }
    [[nodiscard]] FolderStatusModel *model() const { return _page->model(); }

    // Expands the folder row (and the rows on the way) until the row of `path` is listed.
    QModelIndex showRow(const QString &path)
    {
        // Walks the path one part at a time. For "A/deep", sofar is "A" and then "A/deep". Each
        // level waits up to 15 s (scaled) for the model to list the row, since subfolders only
        // appear after their parent expands. Returns an invalid index if a level never shows up.
        QString sofar;
        QModelIndex index = model()->index(0, 0);
        // The folder row is expanded first so that its subfolders get listed.
        list()->setExpanded(index, true);
        for (const auto &part : path.split(QLatin1Char('/'))) {
            sofar += (sofar.isEmpty() ? QString() : QStringLiteral("/")) + part;
            if (!QTest::qWaitFor([&] { return model()->indexForFolderPath(_folder, sofar).isValid(); }, TestUtils::scaledMs(15000))) {
                return {};
            }
            index = model()->indexForFolderPath(_folder, sofar);
            list()->setExpanded(index, true);
        }
        // The target row itself ends up collapsed, so its menu is opened on a closed row.
        list()->setExpanded(index, false);
        return index;
    }

    QMenu *openFolderMenu()
    {
        // The slot is invoked directly at the centre of the folder row, which is row 0. The menu
        // does not block: it is found afterwards as a child of the list, and the caller must close
        // it. Returns nullptr when no menu opened.
        const QRect row = list()->visualRect(model()->index(0, 0));
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, row.center()));
        return list()->findChild<QMenu *>();
    }

    // Opens the subfolder menu of the row and hands it to `action` while it runs.
    void withSubfolderMenu(const QModelIndex &index, const MenuDriver::Action &action)
    {
        // The subfolder menu runs its own loop, so the slot call only returns after the driver has
        // run the action and closed the menu. seen proves that the menu was shown at all.
        bool seen = false;
        MenuDriver driver([&](QMenu *menu) {
            seen = true;
            action(menu);
        });
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, list()->visualRect(index).center()));
        QVERIFY(seen);
    }

private slots:
    // Taken before any test step can change the library paths.
    void initTestCase() { _libraryPaths = QCoreApplication::libraryPaths(); }

    void init()
    {
        // Each test starts with a fresh fixture and server tree: Docs with A (holding a.txt),
        // A/deep, B, Enc marked encrypted with Enc/inner, and Ext as an external mount. Syncing
        // starts disabled, so nothing runs until runQueued or a test step enables it.
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        for (const auto &dir : { "Docs", "Docs/A", "Docs/A/deep", "Docs/B", "Docs/Enc", "Docs/Enc/inner", "Docs/Ext" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
        }
        QVERIFY(server.putFile(server.user(), QStringLiteral("Docs/A/a.txt"), "alpha"));
        QVERIFY(server.setE2eFolder(QStringLiteral("Docs/Enc"), { { QStringLiteral("encrypted"), true } }));
        QVERIFY(server.setMount(server.user(), QStringLiteral("Docs/Ext"), TestUtils::TestServer::MountKind::External));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        _fx->connect();
    }

    void cleanup()
    {
        // The page goes first. The library paths and the experimental option that folderMenu
        // writes to the config file are then restored, so the next test sees the defaults.
        _page.reset();
        QCoreApplication::setLibraryPaths(_libraryPaths);
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
        _folder = nullptr;
        _fx.reset();
    }

    void folderMenu_data()
    {
        QTest::addColumn<FolderMenuRow>("row");
        // idle is the menu of a connected, collapsed folder that is neither paused nor syncing and
        // has virtual files off.
        const QStringList idle = folderHead + QStringList { chooseEntry, forceEntry, pauseEntry, removeEntry };
        QTest::newRow("idle") << FolderMenuRow { .entries = idle };
        // Paused drops "Force sync now" and turns the pause entry into "Resume sync". Syncing
        // turns force into "Restart sync". Disconnected disables choose and force but keeps pause
        // and remove.
        QTest::newRow("paused") << FolderMenuRow { .paused = true,
            .entries = folderHead + QStringList { chooseEntry, QStringLiteral("Resume sync"), removeEntry } };
        QTest::newRow("syncing") << FolderMenuRow { .syncing = true,
            .entries = folderHead + QStringList { chooseEntry, QStringLiteral("Restart sync"), pauseEntry, removeEntry } };
        QTest::newRow("disconnected") << FolderMenuRow { .disconnected = true,
            .entries = folderHead + QStringList { QLatin1Char('-') + chooseEntry, QLatin1Char('-') + forceEntry, pauseEntry, removeEntry } };
        // When the row is expanded, "Choose what to sync" is left out.
        QTest::newRow("expanded") << FolderMenuRow { .expanded = true, .entries = folderHead + QStringList { forceEntry, pauseEntry, removeEntry } };
        // With virtual files on, "Choose what to sync" is also gone. The Availability submenu and
        // the disable entry follow remove.
        QTest::newRow("virtual files on") << FolderMenuRow { .vfs = true,
            .entries = folderHead + QStringList { forceEntry, pauseEntry, removeEntry } + availability
                + QStringList { QStringLiteral("Disable virtual file support \u2026") } };
        QTest::newRow("off, experimental options shown") << FolderMenuRow { .experimental = true,
            .entries = idle + QStringList { QStringLiteral("Enable virtual file support (experimental) \u2026") } };
        // With experimental options shown but no virtual-file plug-in found, no enable entry is
        // added, and the menu equals idle.
        QTest::newRow("off, no plug-in") << FolderMenuRow { .experimental = true, .noPlugins = true, .entries = idle };
        QTest::newRow("local folder missing") << FolderMenuRow { .localMissing = true,
            .entries = QStringList { folderHead.at(0), folderHead.at(1), QLatin1Char('-') + folderHead.at(2) } + idle.mid(3) };
    }

    // The folder menu's entries in order, with their texts and enabled states.
    void folderMenu()
    {
        // The folder's state is set before makePage so the page shows it from the start. The
        // disconnect comes after the page is shown, so the menu reflects it only at the moment it
        // opens.
        QFETCH(FolderMenuRow, row);
        if (row.vfs) {
            _folder->setVirtualFilesEnabled(true);
            QVERIFY(_folder->virtualFilesEnabled());
        }
        if (row.paused) {
            _folder->setSyncPaused(true);
        }
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), row.experimental);
        if (row.noPlugins) {
            // Emptying the library paths hides the plug-ins; the check proves that no virtual-file
            // mode is then available.
            QCoreApplication::setLibraryPaths({});
            QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        }
        if (row.localMissing) {
            QVERIFY(QDir(_folder->path()).removeRecursively());
        }
        if (row.syncing) {
            // Delaying the PROPFIND on the folder's root keeps the run going while the menu is
            // built. The wait makes sure the run has started.
            QVERIFY(_fx->server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs"), 4000, -1));
            _fx->folderMan->setSyncEnabled(true);
            _fx->folderMan->scheduleFolder(_folder);
            QTRY_VERIFY_WITH_TIMEOUT(_folder->isSyncRunning(), TestUtils::scaledMs(15000));
        }
        makePage();
        // Shown, the page opens a lone folder's row.
        list()->setExpanded(model()->index(0, 0), row.expanded);
        if (row.disconnected) {
            _fx->disconnect();
        }
        auto *menu = openFolderMenu();
        QVERIFY(menu);
        QCOMPARE(entriesOf(menu), row.entries);
        // Opening the menu also makes the folder row current; newFolder shows that "Create new
        // folder" only opens a dialog when there is a current row.
        QCOMPARE(list()->currentIndex(), model()->index(0, 0));
        menu->close();
        // Removes the delay injected for the syncing row.
        _fx->server->resetFaults();
    }

    // The menu's look comes from the theme's ten values; it deletes itself when it closes and
    // the options button no longer shows as hovered. A right-click outside any folder or
    // subfolder row opens nothing.
    void folderMenuLookAndLife()
    {
        makePage();
        auto *delegate = qobject_cast<FolderStatusDelegate *>(list()->itemDelegate());
        // A pointer position inside the row stands for the options button being hovered. After the
        // menu closes it must be back at (-1, -1).
        delegate->setPointerPosition(QPoint(5, 5));
        QPointer<QMenu> menu = openFolderMenu();
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
        const OstrivaTheme theme;
        // Each of the ten theme values must appear somewhere in the menu's style sheet, and the
        // background colour must also open it.
        for (const auto &value : { theme.trayBackgroundColor(), theme.borderColor(), theme.menuItemFontColor(),
                 theme.menuItemPressedFontColor(), theme.menuItemSelectedColor(), theme.menuItemPressedColor(),
                 theme.menuBorderRadius(), theme.menuFontFamily(), theme.fontSize(), theme.fontWeightNormal() }) {
            QVERIFY2(menu->styleSheet().contains(value), qPrintable(value));
        }
        QVERIFY(menu->styleSheet().startsWith(QStringLiteral("QMenu {background-color: ") + theme.trayBackgroundColor()));
        const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
        QDir().mkpath(folder);
        menu->grab().save(folder + QStringLiteral("/settings-folder-menu.png"));
        menu->close();
        // The menu deletes itself when closed. QTRY waits until the deletion is processed and the
        // guard turns null.
        QTRY_VERIFY(!menu);
        QCOMPARE(delegate->pointerPosition(), QPoint(-1, -1));

        // The add-folder row, a loading row and empty space open no menu.
        const QModelIndex add = model()->index(model()->rowCount() - 1, 0);
        QVERIFY(add.data(FolderStatusModel::AddFolderRole).toBool());
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, list()->visualRect(add).center()));
        // A point two pixels above the bottom of the viewport lies below the listed rows, in empty
        // space.
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, QPoint(5, list()->viewport()->height() - 2)));
        // A folder menu would appear as a child of the list. None is found, so neither click
        // opened one.
        QVERIFY(!list()->findChild<QMenu *>());
    }

    void subfolderMenu_data()
    {
        // Across the rows, Encrypt appears only with server encryption support, on the unencrypted
        // first-level subfolder A. It does not appear on A/deep, Ext, Enc or Enc/inner. Open and
        // create are disabled wherever the local directory is absent.
        QTest::addColumn<SubMenuRow>("row");
        const QString open = QStringLiteral("Open folder");
        const QString encrypt = QStringLiteral("Encrypt");
        const QString ignored = QStringLiteral("Edit Ignored Files");
        const QString create = QStringLiteral("Create new folder");
        QTest::newRow("top folder") << SubMenuRow { .path = QStringLiteral("A"), .entries = { open, encrypt, ignored, create } };
        QTest::newRow("local folder missing") << SubMenuRow { .path = QStringLiteral("A"), .localMissing = true,
            .entries = { QLatin1Char('-') + open, encrypt, ignored, QLatin1Char('-') + create } };
        QTest::newRow("no encryption on the server") << SubMenuRow { .path = QStringLiteral("A"), .e2e = false, .entries = { open, ignored, create } };
        // Without keys the encrypted folder is not synced here: it has no local directory.
        QTest::newRow("encrypted") << SubMenuRow { .path = QStringLiteral("Enc"), .entries = { QLatin1Char('-') + open, ignored, QLatin1Char('-') + create } };
        QTest::newRow("below an encrypted folder") << SubMenuRow { .path = QStringLiteral("Enc/inner"), .entries = { QLatin1Char('-') + open, ignored, QLatin1Char('-') + create } };
        QTest::newRow("external storage") << SubMenuRow { .path = QStringLiteral("Ext"), .entries = { open, ignored, create } };
        QTest::newRow("second level") << SubMenuRow { .path = QStringLiteral("A/deep"), .entries = { open, ignored, create } };
        QTest::newRow("virtual files on") << SubMenuRow { .path = QStringLiteral("A"), .vfs = true,
            .entries = QStringList { open, encrypt, ignored, create } + availability };
    }

    // The subfolder menu's entries in order, with their texts and enabled states.
    void subfolderMenu()
    {
        QFETCH(SubMenuRow, row);
        // The encryption API version is set before the sync and before the page is built.
        if (row.e2e) {
            TestUtils::setEncryptionApiVersion(_fx->account, 2.0);
        }
        // The sync makes the local directories (an encrypted folder's content stays out).
        QVERIFY(runQueued());
        if (row.localMissing) {
            // The subfolder's local directory is removed after the sync, so the row is still
            // listed while no local directory exists for it.
            QVERIFY(QDir(_folder->path() + row.path).removeRecursively());
        }
        if (row.vfs) {
            _folder->setVirtualFilesEnabled(true);
        }
        makePage();
        const auto index = showRow(row.path);
        QVERIFY(index.isValid());
        QStringList entries;
        // The entries are captured inside the menu's loop and compared once withSubfolderMenu has
        // returned.
        withSubfolderMenu(index, [&](QMenu *menu) {
            entries = entriesOf(menu);
            // Only the "virtual files on" row saves a screenshot of the menu.
            if (QTest::currentDataTag() == QByteArray("virtual files on")) {
                const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
                QDir().mkpath(folder);
                menu->grab().save(folder + QStringLiteral("/settings-subfolder-menu.png"));
            }
        });
        QCOMPARE(entries, row.entries);
    }

    // A sync that ends while the subfolder menu is open may reset the model, and with it every
    // node; the entries then act on what the row held when the menu was built.
    void subfolderMenuAfterModelReset()
    {
        // The test uses B with virtual files on and encryption supported, so the menu has both
        // Encrypt and the Availability entries.
        TestUtils::setEncryptionApiVersion(_fx->account, 2.0);
        QVERIFY(runQueued());
        _folder->setVirtualFilesEnabled(true);
        makePage();
        const auto index = showRow(QStringLiteral("B"));
        QVERIFY(index.isValid());
        QStringList boxes;
        // Every message box is recorded and answered: Cancel when it has one, otherwise Ok.
        ModalDriver driver([&](QWidget *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                boxes << box->text();
                box->button(box->buttons().contains(box->button(QMessageBox::Cancel)) ? QMessageBox::Cancel : QMessageBox::Ok)->click();
            }
        });
        withSubfolderMenu(index, [&](QMenu *menu) {
            // Inside the menu's loop the model drops the folder's children, as the zero row count
            // shows, so the row's index no longer exists when the entries fire.
            model()->resetFolders();
            QCOMPARE(model()->rowCount(model()->index(0, 0)), 0);
            auto *encrypt = actionOf(menu, QStringLiteral("Encrypt"));
            auto *free = actionOf(menu, QStringLiteral("Free up local space"));
            QVERIFY(encrypt && free);
            // Encrypt is expected to raise the single box recorded below. Free up local space is
            // expected to set B's pin state in the journal.
            encrypt->trigger();
            free->trigger();
        });
        // The encryption keys are not set up here: the entry asks for them first.
        QCOMPARE(boxes,
            QStringList { QStringLiteral("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.\n"
                                         "Would you like to do this now?") });
        // B's pin state in the journal is OnlineOnly, although the row's node was gone when the
        // entry fired.
        QCOMPARE(*_folder->journalDb().internalPinStates().rawForPath("B"), PinState::OnlineOnly);
    }

    void subfolderAvailability_data()
    {
        QTest::addColumn<bool>("journalFails");
        QTest::newRow("demangled from the journal") << false;
        QTest::newRow("journal lookup fails") << true;
    }

    // An encrypted subfolder is listed under its mangled name; its availability entries act on
    // the journal's demangled path. When the journal cannot be read, the warning is logged and
    // the listed path is used.
    void subfolderAvailability()
    {
        QFETCH(bool, journalFails);
        if (journalFails) {
            // Root can read the journal despite the removed permissions, so that row cannot fail
            // as intended and is skipped under root.
            TWC_SKIP_IF_ROOT();
        }
        // A directory with this name is synced first. Its journal record is then deleted and
        // stored again under the path "Secret", with the synced name as its mangled name and a v2
        // encryption status.
        QVERIFY(_fx->server->makeDir(_fx->server->user(), QStringLiteral("Docs/0a1b2c")));
        QVERIFY(runQueued());
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("0a1b2c"), &record) && record.isValid());
        QVERIFY(_folder->journalDb().deleteFileRecord(QStringLiteral("0a1b2c")));
        record._path = "Secret";
        record._e2eMangledName = "0a1b2c";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_folder->journalDb().setFileRecord(record));
        _folder->setVirtualFilesEnabled(true);
        makePage();
        const auto index = showRow(QStringLiteral("Secret"));
        QVERIFY(index.isValid());

        const QString journalFile = _folder->journalDb().databaseFilePath();
        if (journalFails) {
            // Closing the journal and clearing all permissions on its file make the lookup fail
            // while the menu is built.
            _folder->journalDb().close();
            QVERIFY(QFile::setPermissions(journalFile, {}));
        }
        // Captures what the settings category logs while the menu is built and used.
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
        withSubfolderMenu(index, [&](QMenu *menu) {
            // The lookup was made when the menu was built; the pin state needs the journal.
            QFile::setPermissions(journalFile, QFile::ReadOwner | QFile::WriteOwner);
            auto *action = actionOf(menu, QStringLiteral("Free up local space"));
            QVERIFY(action);
            action->trigger();
        });
        // After a failed lookup, the entry acts on the name as listed. Otherwise it acts on the
        // demangled path "Secret".
        const QString target = journalFails ? QStringLiteral("0a1b2c") : QStringLiteral("Secret");
        QCOMPARE(log.contains(QStringLiteral("Could not get file record by E2E Mangled Name from local DB")), journalFails);
        QCOMPARE(*_folder->journalDb().internalPinStates().rawForPath(target.toUtf8()), PinState::OnlineOnly);
    }

    void clicks_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("disconnected") << false;
    }

    // A click on the add-folder row opens the wizard, or only shows why it cannot; on a folder
    // row the options button opens the menu, the message area asks for the issues list, and
    // elsewhere the row opens and closes while connected.
    void clicks()
    {
        QFETCH(bool, connected);
        // A failed run gives the folder row its message area.
        QVERIFY(_fx->server->injectStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs"), 500, -1));
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued());
        _fx->server->resetFaults();
        makePage();
        if (!connected) {
            _fx->disconnect();
        }
        const auto folderIndex = model()->index(0, 0);
        // Collapsed first, so the later clicks on the row start from a closed row.
        list()->setExpanded(folderIndex, false);
        const auto add = model()->index(model()->rowCount() - 1, 0);
        int wizards = 0;
        {
            // The wizard and the folder chooser it opens are turned down.
            ModalDriver driver([&](QWidget *w) {
                // Wizards are counted, and every dialog is rejected, both the wizard and the
                // folder chooser it opens.
                wizards += qobject_cast<FolderWizard *>(w) ? 1 : 0;
                if (auto *dialog = qobject_cast<QDialog *>(w)) {
                    dialog->reject();
                }
            });
            QMetaObject::invokeMethod(_page.get(), "slotFolderListClicked", Q_ARG(QModelIndex, add));
            // The wizard exists as a child of the page only when connected. When disconnected,
            // only the tooltip explains why.
            QCOMPARE(_page->findChild<FolderWizard *>() != nullptr, connected);
            if (connected) {
                // The rejected wizard goes away, and it was shown exactly once.
                QTRY_VERIFY(!_page->findChild<FolderWizard *>());
                QCOMPARE(wizards, 1);
            } else {
                QTRY_COMPARE(QToolTip::text(), QStringLiteral("You need to be connected to add a folder"));
            }
        }

        const QRect row = list()->visualRect(folderIndex);
        // The slot is given only the index, so the click position reaches it through the real
        // cursor, placed in global coordinates.
        const auto clickAt = [&](const QPoint &pos) {
            QCursor::setPos(list()->mapToGlobal(pos));
            QMetaObject::invokeMethod(_page.get(), "slotFolderListClicked", Q_ARG(QModelIndex, folderIndex));
        };
        QSignalSpy issues(_page.get(), &AccountSettings::showIssuesList);
        // A click on the options button opens the menu but neither emits showIssuesList nor
        // expands the row.
        clickAt(FolderStatusDelegate::moreButtonRect(row, list()->layoutDirection()).center());
        QPointer<QMenu> menu = list()->findChild<QMenu *>();
        QVERIFY(menu);
        menu->close();
        QTRY_VERIFY(!menu);
        QVERIFY(issues.isEmpty());
        QVERIFY(!list()->isExpanded(folderIndex));

        // A click on the message area emits showIssuesList once, carrying the fixture's account
        // state, and leaves the row collapsed.
        clickAt(FolderStatusDelegate::messagesRect(row).center());
        QCOMPARE(issues.size(), 1);
        QCOMPARE(issues.at(0).at(0).value<AccountState *>(), _fx->state);
        QVERIFY(!list()->isExpanded(folderIndex));

        // The point (left + 60, top + 5) lies off both the button and the message area. The first
        // click there expands the row only when connected; the second leaves it collapsed in both
        // cases.
        clickAt(QPoint(row.left() + 60, row.top() + 5));
        QCOMPARE(list()->isExpanded(folderIndex), connected);
        clickAt(QPoint(row.left() + 60, row.top() + 5));
        QVERIFY(!list()->isExpanded(folderIndex));
        QVERIFY(!list()->findChild<QMenu *>());
    }

    void ignoreDialog_data()
    {
        QTest::addColumn<QString>("subfolder");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("written");
        // An empty subfolder means the folder's own menu and directory. answer is one of ok,
        // cancel or escape.
        QTest::newRow("folder, Ok") << QString() << QStringLiteral("ok") << true;
        QTest::newRow("folder, Cancel") << QString() << QStringLiteral("cancel") << false;
        QTest::newRow("subfolder, Ok") << QStringLiteral("A") << QStringLiteral("ok") << true;
        QTest::newRow("subfolder, Escape") << QStringLiteral("A") << QStringLiteral("escape") << false;
    }

    // "Edit Ignored Files" edits ".sync-exclude.lst" of the folder's or the subfolder's own
    // directory; only Ok writes it. The dialog goes away with its table when closed.
    void ignoreDialog()
    {
        QFETCH(QString, subfolder);
        QFETCH(QString, answer);
        QFETCH(bool, written);
        QVERIFY(runQueued());
        // dir is the folder's path itself, or the folder's path followed by "A/". The file is
        // seeded with "old", so the table starts with exactly one row.
        const QString dir = _folder->path() + (subfolder.isEmpty() ? QString() : subfolder + QLatin1Char('/'));
        const QString file = dir + QStringLiteral(".sync-exclude.lst");
        QFile seed(file);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("old\n");
        seed.close();
        makePage();
        if (subfolder.isEmpty()) {
            // The folder menu does not block: the entry is triggered and the menu closed by hand.
            // The subfolder menu is driven through its own loop.
            auto *menu = openFolderMenu();
            QVERIFY(menu);
            actionOf(menu, QStringLiteral("Edit Ignored Files"))->trigger();
            menu->close();
        } else {
            withSubfolderMenu(showRow(subfolder), [](QMenu *menu) { actionOf(menu, QStringLiteral("Edit Ignored Files"))->trigger(); });
        }
        QPointer<QDialog> dialog = openIgnoreDialog();
        QVERIFY(dialog);
        // The dialog is window-modal.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QPointer<IgnoreListTableWidget> table = dialog->findChild<IgnoreListTableWidget *>();
        auto *cells = table->findChild<QTableWidget *>();
        QCOMPARE(cells->rowCount(), 1);
        QCOMPARE(cells->item(0, 0)->text(), QStringLiteral("old"));
        // With these flags the new row is written as "]*.new" on a line after "old", as the final
        // comparison expects.
        table->appendPatternRow(QStringLiteral("*.new"), true, false);
        if (subfolder.isEmpty() && written) {
            TestUtils::QmlTestLoader::screenshotFolder();
            const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
            QDir().mkpath(folder);
            dialog->grab().save(folder + QStringLiteral("/settings-ignore-dialog.png"));
        }
        auto *box = dialog->findChild<QDialogButtonBox *>();
        if (answer == QLatin1String("ok")) {
            box->button(QDialogButtonBox::Ok)->click();
        } else if (answer == QLatin1String("cancel")) {
            box->button(QDialogButtonBox::Cancel)->click();
        } else {
            // Escape closes the dialog without writing, like Cancel.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        // Both the dialog and its table are deleted after closing.
        QTRY_VERIFY(!dialog);
        QVERIFY(!table);
        // Ok writes the existing line followed by the new pattern; Cancel and Escape leave the
        // file as it was seeded.
        QCOMPARE(readAll(file), written ? QByteArray("old\n]*.new\n") : QByteArray("old\n"));
    }

    void newFolder_data()
    {
        QTest::addColumn<QString>("subfolder");
        QTest::newRow("folder") << QString();
        QTest::newRow("subfolder") << QStringLiteral("A");
    }

    // "Create new folder" proposes the folder's or the subfolder's local path, without a
    // trailing "/"; without a current row it only warns.
    void newFolder()
    {
        QFETCH(QString, subfolder);
        QVERIFY(runQueued());
        makePage();
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
            // Without a current index the slot only logs the warning and opens no dialog.
            list()->setCurrentIndex({});
            QMetaObject::invokeMethod(_page.get(), "slotOpenMakeFolderDialog");
            QVERIFY(log.contains(QStringLiteral("Selection model current folder index is not valid.")));
            QVERIFY(!_page->findChild<FolderCreationDialog *>());
        }
        if (subfolder.isEmpty()) {
            auto *menu = openFolderMenu();
            // Triggering the entry makes its row current and opens a FolderCreationDialog as a
            // child of the page.
            actionOf(menu, QStringLiteral("Create new folder"))->trigger();
            menu->close();
        } else {
            withSubfolderMenu(showRow(subfolder), [](QMenu *menu) { actionOf(menu, QStringLiteral("Create new folder"))->trigger(); });
        }
        QPointer<FolderCreationDialog> dialog = _page->findChild<FolderCreationDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The spy is created before accept so the folderCreated signal is caught.
        QSignalSpy created(dialog.data(), &FolderCreationDialog::folderCreated);
        dialog->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"))->setText(QStringLiteral("Fresh"));
        dialog->accept();
        QTRY_VERIFY(!dialog);
        // For the subfolder "A" this gives the folder's path followed by "A/Fresh". With no
        // subfolder, any trailing "/" of the folder's path is removed before "/Fresh" is added.
        const QString expected = Utility::noTrailingSlashPath(_folder->path() + subfolder) + QStringLiteral("/Fresh");
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.at(0).at(0).toString(), expected);
        // The directory really exists on disk after the dialog closes.
        QVERIFY(QFileInfo(expected).isDir());
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs each private slot once
// per data row.
QTEST_MAIN(TestAccountMenus)
#include "test_accountmenus.moc"
