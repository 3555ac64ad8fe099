// The account page's selective-sync side against the loopback server: the apply/cancel bar
// following check-box changes, the notice about folders left out, and the black-list repair
// once end-to-end encryption is ready, also for a folder removed while its repair waits.

#include "e2ekeys.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include "config/configfile.h"
#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using ListType = SyncJournalDb::SelectiveSyncListType;

namespace {

// One case of barFollowsChecks: the black list written before the page opens, the state folder A
// is given, whether the account goes offline first, whether the change arrives under the
// check-state role, and the expected visibility of the bar and its warning label.
struct BarRow
{
    QStringList blackList {}; // before the page lists the folder
    Qt::CheckState setTo = Qt::Unchecked; // A's new state; PartiallyChecked: no check change
    bool disconnected = false;
    // False makes the test change A, hide the bar through its slot, and then announce the change
    // with only display and decoration roles, so that announcement must not bring the bar back.
    bool checkRole = true;
    bool barShown = false;
    bool labelShown = false;
};

// One case of notice(): undecided becomes the pending big-folder list, blackList the black list,
// and the two flags go into ConfigFile; an empty text means the bigFolderUi widget stays hidden.
struct NoticeRow
{
    QStringList undecided {};
    QStringList blackList {};
    bool confirmExternal = false;
    bool limitOn = false;
    QString text {};
};

} // namespace

// Registering the row types lets QTest::addColumn and QFETCH carry whole rows by value.
Q_DECLARE_METATYPE(BarRow)
Q_DECLARE_METATYPE(NoticeRow)

class TestAccountSelectiveSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // The "Docs" folder from init. cleanup clears it before resetting the fixture, so no test
    // holds it past that point.
    Folder *_folder = nullptr;

    // Looks a widget up by object name. Callers dereference the result at once, so the named
    // widget must exist on the page.
    template <typename T>
    static T *child(QWidget *page, const char *name)
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    // Reads one selective-sync list from the folder's journal and sorts it, so comparisons against
    // literal lists do not depend on stored order. The ok flag is not looked at.
    static QStringList list(Folder *folder, ListType type)
    {
        bool ok = false;
        auto entries = folder->journalDb().getSelectiveSyncList(type, &ok);
        entries.sort();
        return entries;
    }

    // Expands the folder row and waits for its subfolders.
    static bool listFolder(AccountSettings &page, Folder *folder, const QString &sub = QStringLiteral("A"))
    {
        // Expands the model's first top-level row, which is the folder's row here. It then polls
        // for up to 15 scaled seconds until the subfolder row exists, and returns false on timeout
        // so callers can QVERIFY it.
        page.folderList()->setExpanded(page.model()->index(0, 0), true);
        return QTest::qWaitFor([&] { return page.model()->indexForFolderPath(folder, sub).isValid(); }, TestUtils::scaledMs(15000));
    }

    // Reads the notice as the label holds it, HTML escaping and links included.
    static QString notice(AccountSettings &page) { return child<QLabel>(&page, "selectiveSyncNotification")->text(); }

    // Calls the page's slot by name through the meta-object, which avoids needing direct access to
    // it.
    static void refresh(AccountSettings &page) { QMetaObject::invokeMethod(&page, "refreshSelectiveSyncStatus"); }

private slots:
    // Each test gets a fresh fixture. Sync is switched off before the folder is added, so no run
    // starts on its own. The server gets Docs with subfolders A and B, so the listed folder shows
    // rows A and B, and the account connects last.
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        for (const auto *dir : { "Docs", "Docs/A", "Docs/B" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
        }
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        _fx->connect();
    }

    // The pointer is cleared first, since resetting the fixture tears down the folder it points
    // to.
    void cleanup()
    {
        _folder = nullptr;
        _fx.reset();
    }

    // In "checked", A starts black-listed and is then checked, so the bar shows without the
    // warning. "not dirty" only announces a check-state change on an untouched model, so the bar
    // stays hidden.
    void barFollowsChecks_data()
    {
        QTest::addColumn<BarRow>("row");
        // The default row unchecks A while connected, so the bar and its warning both show.
        QTest::newRow("unchecked while connected") << BarRow { .barShown = true, .labelShown = true };
        QTest::newRow("checked") << BarRow { .blackList = { QStringLiteral("A/") }, .setTo = Qt::Checked, .barShown = true };
        QTest::newRow("unchecked while disconnected") << BarRow { .disconnected = true, .barShown = true };
        QTest::newRow("not dirty") << BarRow { .setTo = Qt::PartiallyChecked };
        QTest::newRow("other role") << BarRow { .checkRole = false, .barShown = false };
    }

    // The bar shows while the list holds unapplied changes; its warning only for an unchecked
    // folder of a connected account. It slides in, and its height limit is lifted after.
    void barFollowsChecks()
    {
        QFETCH(BarRow, row);
        // The list is written before the page exists, so the page's model sees it when it lists
        // the folder.
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, row.blackList));
        AccountSettings page(_fx->state);
        // The page is sized and shown because isVisible is only true for widgets whose ancestors
        // are shown.
        page.resize(720, 500);
        page.show();
        QVERIFY(listFolder(page, _folder));
        auto *bar = child<QWidget>(&page, "selectiveSyncStatus");
        auto *label = child<QWidget>(&page, "selectiveSyncLabel");
        QVERIFY(bar->isHidden());
        if (row.disconnected) {
            // The account drops only after the listing, so A's row exists while the change is made
            // offline.
            _fx->disconnect();
        }
        const auto a = page.model()->indexForFolderPath(_folder, QStringLiteral("A"));
        if (!row.checkRole) {
            QVERIFY(page.model()->setData(a, Qt::Unchecked, Qt::CheckStateRole));
            // The setData call leaves the model dirty. Hiding the bar and then emitting a
            // non-check role checks that only check-state changes reopen it.
            QMetaObject::invokeMethod(&page, "slotHideSelectiveSyncWidget");
            emit page.model()->dataChanged(a, a, { Qt::DisplayRole, Qt::DecorationRole });
        } else if (row.setTo == Qt::PartiallyChecked) {
            emit page.model()->dataChanged(a, a, { Qt::CheckStateRole });
        } else {
            QVERIFY(page.model()->setData(a, row.setTo, Qt::CheckStateRole));
        }
        // This is checked right after the change, while the slide-in still runs. A maximum height
        // below QWIDGETSIZE_MAX shows the animation in progress.
        QCOMPARE(bar->isVisible(), row.barShown);
        QCOMPARE(label->isVisible(), row.labelShown);
        if (row.barShown) {
            QVERIFY(bar->maximumHeight() < QWIDGETSIZE_MAX);
            QVERIFY(child<QPushButton>(&page, "selectiveSyncApply")->isEnabled());
        }
        // Waits for the animation to end and its height limit to be lifted. For rows that keep the
        // bar hidden, the limit must already be at QWIDGETSIZE_MAX.
        QTRY_COMPARE(bar->maximumHeight(), QWIDGETSIZE_MAX);
        QCOMPARE(bar->isVisible(), row.barShown);
    }

    void applyAndCancel_data()
    {
        QTest::addColumn<bool>("apply");
        QTest::newRow("apply") << true;
        QTest::newRow("cancel") << false;
    }

    // Both buttons hide the bar; apply writes the black list, cancel forgets the change.
    void applyAndCancel()
    {
        // A starts synced because init wrote no black list, so cancel must leave the list empty.
        QFETCH(bool, apply);
        AccountSettings page(_fx->state);
        page.show();
        QVERIFY(listFolder(page, _folder));
        QVERIFY(page.model()->setData(page.model()->indexForFolderPath(_folder, QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(child<QWidget>(&page, "selectiveSyncStatus")->isVisible());
        // The same check change is made in both rows; only the button clicked differs.
        child<QPushButton>(&page, apply ? "selectiveSyncApply" : "selectiveSyncCancel")->click();
        for (const char *name : { "selectiveSyncStatus", "selectiveSyncButtons", "selectiveSyncLabel" }) {
            QVERIFY2(child<QWidget>(&page, name)->isHidden(), name);
        }
        // Besides hiding everything, the click disables apply again and clears the model's dirty
        // flag.
        QVERIFY(!child<QPushButton>(&page, "selectiveSyncApply")->isEnabled());
        QVERIFY(!page.model()->isDirty());
        QCOMPARE(list(_folder, SyncJournalDb::SelectiveSyncBlackList), apply ? QStringList { QStringLiteral("A/") } : QStringList());
    }

    // Expected names drop the trailing slash and are joined with ", ".
    void notice_data()
    {
        QTest::addColumn<NoticeRow>("row");
        const QString tooBig = QStringLiteral("There are folders that were not synchronized because they are too big: ");
        QTest::newRow("nothing undecided") << NoticeRow {};
        QTest::newRow("black-listed") << NoticeRow { .undecided = { QStringLiteral("Big/") }, .blackList = { QStringLiteral("Big/") },
            .text = tooBig + QStringLiteral("Big") };
        // "A/big/" is named even though its parent "A/" is black-listed: the notice lists every
        // undecided entry, not only the top-level ones.
        QTest::newRow("below a black-listed folder") << NoticeRow { .undecided = { QStringLiteral("A/big/"), QStringLiteral("Z/") },
            .blackList = { QStringLiteral("A/"), QStringLiteral("Z/") },
            .text = tooBig + QStringLiteral("A/big, Z") };
        QTest::newRow("grown") << NoticeRow { .undecided = { QStringLiteral("Grown/") }, .limitOn = true,
            .text = QStringLiteral("There are folders that have grown in size beyond 7MB: Grown") };
        // The heading still says 7MB with the limit switched off, because the row still passes 7
        // as the size.
        QTest::newRow("grown, limit off") << NoticeRow { .undecided = { QStringLiteral("Grown/") },
            .text = QStringLiteral("There are folders that have grown in size beyond 7MB: Grown") };
        QTest::newRow("external storage") << NoticeRow { .undecided = { QStringLiteral("Ext/") }, .blackList = { QStringLiteral("Ext/") },
            .confirmExternal = true,
            .text = QStringLiteral("There are folders that were not synchronized because they are external storages: Ext") };
        // With both settings on, the black-listed part gets the combined heading and the
        // not-black-listed part the grown heading, joined by "<br>".
        QTest::newRow("both kinds, both parts") << NoticeRow { .undecided = { QStringLiteral("Ext/"), QStringLiteral("Grown/") },
            .blackList = { QStringLiteral("Ext/") }, .confirmExternal = true, .limitOn = true,
            .text = QStringLiteral("There are folders that were not synchronized because they are too big or external storages: Ext"
                                   "<br>There are folders that have grown in size beyond 7MB: Grown") };
    }

    // The notice names the undecided folders under the heading the settings choose.
    void notice()
    {
        QFETCH(NoticeRow, row);
        // The notice is compared straight after construction with no refresh, so the page must
        // build it in its constructor from these settings and the journal lists.
        ConfigFile cfg;
        cfg.setConfirmExternalStorage(row.confirmExternal);
        cfg.setNewBigFolderSizeLimit(row.limitOn, 7);
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, row.undecided));
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, row.blackList));
        AccountSettings page(_fx->state);
        QCOMPARE(notice(page), row.text);
        // The big-folder area is hidden exactly when the expected text is empty.
        QCOMPARE(child<QWidget>(&page, "bigFolderUi")->isHidden(), row.text.isEmpty());
    }

    // Names from the server are escaped, with a row (a link to it) and without one; a second
    // account's folders are not named on this account's page.
    void noticeEscapesAndKeepsToItsAccount()
    {
        auto &server = *_fx->server;
        // This name carries characters that HTML would treat as markup; "gone&" has no directory
        // on the server.
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/a<b \"q\"")));
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList,
            { QStringLiteral("a<b \"q\"/"), QStringLiteral("gone&/") }));
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            { QStringLiteral("a<b \"q\"/"), QStringLiteral("gone&/") }));

        // The second account gets its own id, state and folder "Theirs". Only the pending list is
        // set there, so its notice must come out separately.
        auto otherAccount = AccountFixture::makeAccount(server);
        otherAccount->setId(QStringLiteral("2"));
        auto *otherState = new AccountFixture::CountingState(otherAccount);
        // Keeps the second state alive for the test and releases it explicitly at the end.
        AccountStatePtr otherRef(otherState);
        auto *otherFolder = _fx->addFolder(QStringLiteral("Theirs"), QStringLiteral("/Theirs"), QString(), otherState);
        QVERIFY(otherFolder);
        QVERIFY(otherFolder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, { QStringLiteral("Foreign/") }));

        AccountSettings page(_fx->state);
        const QString heading = QStringLiteral("There are folders that were not synchronized because they are too big: ");
        // Before any listing the page has no rows, so both names appear escaped, as plain text,
        // and without links.
        QCOMPARE(notice(page), heading + QStringLiteral("a&lt;b &quot;q&quot;, gone&amp;"));
        page.show();
        QVERIFY(listFolder(page, _folder, QStringLiteral("a<b \"q\"")));
        refresh(page);
        // The listing took the folder the server does not have off the undecided list.
        QCOMPARE(notice(page), heading + QStringLiteral("<a href=\"a&lt;b &quot;q&quot;?folder=Docs\">a&lt;b &quot;q&quot;</a>"));
        // Rich text is why the names must be escaped: unescaped, "a<b" would be read as markup.
        QCOMPARE(child<QLabel>(&page, "selectiveSyncNotification")->textFormat(), Qt::RichText);

        AccountSettings otherPage(otherState);
        // The other page names only "Foreign", not Docs' folders. That folder is not black-listed
        // there, so it falls under the grown heading.
        QCOMPARE(notice(otherPage), QStringLiteral("There are folders that have grown in size beyond 500MB: Foreign"));
        otherRef.reset();
    }

    // Encryption ready: each folder's encrypted folders leave its black list and are listed
    // anew, the idle folders' at once (each folder does it itself, page or not). The page
    // stops a syncing folder, which is repaired after its run.
    void blackListRepair()
    {
        auto &server = *_fx->server;
        // "Four" is created on the server but added under the alias "Zero", so alias order and
        // path order differ.
        for (const auto *dir : { "One", "Two", "Three", "Four" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
        }
        // The registry holds its folders by alias: this is the order of the walk.
        QList<Folder *> folders;
        // Sorted by alias the walk is One, Three, Two, Zero, which puts the syncing Three before
        // Two.
        for (const auto *alias : { "One", "Three", "Two", "Zero" }) {
            folders << _fx->addFolder(QLatin1String(alias), QLatin1String("/") + QLatin1String(alias == QLatin1String("Zero") ? "Four" : alias));
            QVERIFY(folders.last());
        }
        auto *one = folders[0];
        auto *three = folders[1];
        auto *two = folders[2];
        // Its to-unblacklist entry "X/" is not in its black list "Y/", so the repair changes
        // nothing there and must not queue it.
        auto *unchanged = folders[3];
        for (auto *folder : { one, two, three }) {
            // One, Two and Three start with "Other/" and "Secret/" black-listed and "Secret/" to
            // release. Each also has a journal record for Secret with etag "etag1", so the repair
            // can invalidate that record and force a new listing.
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Other/"), QStringLiteral("Secret/") }));
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, { QStringLiteral("Secret/") }));
            SyncJournalFileRecord dir;
            dir._path = "Secret";
            dir._type = ItemTypeDirectory;
            dir._etag = "etag1";
            dir._fileId = "42";
            QVERIFY(folder->journalDb().setFileRecord(dir));
        }
        QVERIFY(unchanged->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Y/") }));
        QVERIFY(unchanged->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, { QStringLiteral("X/") }));

        TestUtils::setUpEncryption(_fx->account);
        QVERIFY(_fx->account->e2e()->isInitialized());
        AccountSettings page(_fx->state);

        // "Three" is syncing, held in its listing.
        QVERIFY(server.injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Three"), 4000, -1));
        _fx->folderMan->scheduleFolder(three);
        // Sync is on only until Three runs, then off again, so no other folder starts a run of its
        // own.
        _fx->folderMan->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(three->isSyncRunning(), TestUtils::scaledMs(15000));
        _fx->folderMan->setSyncEnabled(false);

        QStringList threeAtFinish;
        bool threeQueuedAtFinish = false;
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
        // Emitting the finished signal triggers the repair. The checks below run right after with
        // no waiting, so idle folders must be repaired synchronously.
        emit _fx->account->e2e()->initializationFinished(false);
        // Connected after the emit, which still catches Three, since its run has not ended yet.
        // The handler records Three's black list and queue state at the moment the run finishes.
        connect(three, &Folder::syncFinished, this, [&] {
            threeAtFinish = list(three, SyncJournalDb::SelectiveSyncBlackList);
            threeQueuedAtFinish = _fx->folderMan->scheduleQueue().contains(three);
        });

        QCOMPARE(list(one, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Other/") });
        QCOMPARE(list(one, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist), QStringList());
        SyncJournalFileRecord dir;
        QVERIFY(one->journalDb().getFileRecord(QStringLiteral("Secret"), &dir) && dir.isValid());
        // The Secret record's etag is replaced with "_invalid_", so the next run lists that folder
        // again.
        QCOMPARE(dir._etag, QByteArray("_invalid_"));
        // "Two" comes after the syncing "Three" in the page's walk, but needs no page.
        QCOMPARE(list(two, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Other/") });
        QCOMPARE(list(two, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist), QStringList());
        QVERIFY(two->journalDb().getFileRecord(QStringLiteral("Secret"), &dir) && dir.isValid());
        QCOMPARE(dir._etag, QByteArray("_invalid_"));
        const auto queue = _fx->folderMan->scheduleQueue();
        QVERIFY(queue.contains(one));
        QVERIFY(queue.contains(two));
        QVERIFY(!queue.contains(unchanged));
        QCOMPARE(list(unchanged, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Y/") });
        // Three is still running at this point, so its lists are left as they were.
        QCOMPARE(list(three, SyncJournalDb::SelectiveSyncBlackList), (QStringList { QStringLiteral("Other/"), QStringLiteral("Secret/") }));

        // A second request for the folder being stopped only logs.
        QMetaObject::invokeMethod(&page, "folderTerminateSyncAndUpdateBlackList", Q_ARG(QStringList, {}), Q_ARG(TWC::Folder *, three),
            Q_ARG(QStringList, {}));
        QVERIFY(log.contains(QStringLiteral("is already terminating the sync.")));

        QTRY_VERIFY_WITH_TIMEOUT(!three->isSyncRunning(), TestUtils::scaledMs(15000));
        QTRY_COMPARE(list(three, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Other/") });
        // The black list is already repaired when syncFinished fires, and Three is queued by then.
        QCOMPARE(threeAtFinish, QStringList { QStringLiteral("Other/") });
        QVERIFY(threeQueuedAtFinish);
        QCOMPARE(list(three, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist), QStringList());
        // The delay fault is cleared so it does not outlast this test on the server.
        server.resetFaults();
    }

    // The folder is removed in the moment after the repair terminated its run, before that run
    // has ended: the repair goes with the folder. Done all the same, it would write the list
    // into the removed folder's journal, reopened in the folder left behind, where a folder
    // added there later would find it.
    void repairDroppedWithRemovedFolder()
    {
        auto &server = *_fx->server;
        // A 256 KiB file served at 16 KiB per second takes about 16 seconds, which keeps the run
        // going while the folder is removed.
        QVERIFY(server.putFile(server.user(), QStringLiteral("Docs/big.bin"), QByteArray(256 * 1024, 'x')));
        TestUtils::TestServer::Fault slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/Docs/big.bin");
        slow.bytesPerSecond = 16 * 1024;
        QVERIFY(server.injectFault(slow));
        // The mark limits the count to GETs made after this point, so the wait ends as soon as the
        // download has started.
        const int mark = server.requestMark();
        _fx->folderMan->scheduleFolder(_folder);
        _fx->folderMan->setSyncEnabled(true);
        TWC_TRY_VERIFY(server.requestCount("GET", slow.path, mark) == 1);
        _fx->folderMan->setSyncEnabled(false);
        QVERIFY(_folder->isSyncRunning());

        // The journal path is saved now, because the folder and its journal object are gone after
        // removal.
        const QString journalPath = _folder->journalDb().databaseFilePath();
        AccountSettings page(_fx->state);
        // The QPointer goes null once the folder object is destroyed, which is what the wait below
        // watches for.
        QPointer<Folder> removed(_folder);
        QVERIFY(QMetaObject::invokeMethod(&page, "folderTerminateSyncAndUpdateBlackList",
            Q_ARG(QStringList, { QStringLiteral("Other/") }), Q_ARG(TWC::Folder *, _folder),
            Q_ARG(QStringList, { QStringLiteral("Secret/") })));
        // The terminate request has not ended the run yet, so removal falls in the window between
        // the two.
        QVERIFY(_folder->isSyncRunning());
        _fx->folderMan->removeFolder(_folder);
        TWC_TRY_VERIFY(!removed);
        _folder = nullptr;
        // If the journal file outlives the folder, its black list must still be empty, meaning the
        // dropped repair wrote nothing.
        if (QFile::exists(journalPath)) {
            SyncJournalDb left(journalPath);
            bool ok = false;
            // Joining with commas shows any leaked entries in the failure message.
            QCOMPARE(left.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).join(QLatin1Char(',')), QString());
        }
    }
};

// QTEST_MAIN runs each private slot as a test, calling init before and cleanup after each one, and
// each data function feeds one row at a time.
QTEST_MAIN(TestAccountSelectiveSync)
#include "test_accountselectivesync.moc"
