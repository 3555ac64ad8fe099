// Applying the folder list's check boxes with a real folder: the journal's lists, what gets
// scheduled, and what the next run leaves on both sides and in the journal; new big folders
// accepted or refused.

#include "folderlistfixture.h"

#include "config/configfile.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace TWC;
using FolderFixture::filesBelow;

// Inherits the members used below (_fx, _folder, _model) and the helpers startAccount, makeModel,
// listed, row, list, runQueued and endAccount from FolderListFixture::FolderListTest.
class TestSelectiveSyncApply : public QObject, FolderListFixture::FolderListTest
{
    Q_OBJECT

    bool journalHas(const QString &path)
    {
        // True only when the journal has a record for the path, relative to the folder, and that
        // record is valid.
        SyncJournalFileRecord rec;
        return _folder->journalDb().getFileRecord(path, &rec) && rec.isValid();
    }

    // The server's files of the folder without those below the black-listed folders.
    QMap<QString, QByteArray> expectedLocal()
    {
        // Starts from the server's files below Docs, keyed by relative path, and drops each file
        // whose path starts with a black-list entry. Entries end in "/", so "A/" drops A/a.txt and
        // A/deep/d.txt but would keep a sibling such as AB/x.
        auto files = filesBelow(_fx->server->userDir() + QStringLiteral("/Docs"));
        const auto blackList = list(SyncJournalDb::SelectiveSyncBlackList);
        for (auto it = files.begin(); it != files.end();) {
            const bool excluded = std::any_of(blackList.cbegin(), blackList.cend(), [&](const QString &e) { return it.key().startsWith(e); });
            // erase returns the next iterator, so the loop moves on whether or not it removed the
            // entry.
            it = excluded ? files.erase(it) : std::next(it);
        }
        return files;
    }

private slots:
    void init()
    {
        QVERIFY(startAccount());
        auto &server = *_fx->server;
        const auto user = server.user();
        QVERIFY(server.makeDir(user, QStringLiteral("Docs")));
        QVERIFY(server.makeDir(user, QStringLiteral("Docs/A")));
        QVERIFY(server.makeDir(user, QStringLiteral("Docs/A/deep")));
        QVERIFY(server.makeDir(user, QStringLiteral("Docs/B")));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/A/a.txt"), "alpha"));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/A/deep/d.txt"), "delta"));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/B/b.txt"), "beta"));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/top.txt"), "top"));
        // The folder is added and synced once, so every test starts with the whole tree on disk
        // and in the journal.
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued());
        // The black list is still empty here, so every server file must be local.
        QCOMPARE(filesBelow(_folder->path()), expectedLocal());
    }

    void cleanup() { endAccount(); }

    // Unchecking A/ black-lists it and syncs at once: A/ leaves the disk and the journal, the
    // server keeps it. Checking it again confirms it on the white list and brings it back.
    void uncheckAndCheckAgain()
    {
        // The model is built and the folder row listed before its children can be addressed by
        // name.
        makeModel();
        QVERIFY(listed(folderRow()));
        QVERIFY(_model->setData(row(QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole));
        // Applying writes the black list and queues the folder in the same step; isDirty being
        // false afterwards means nothing is left to apply.
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("A/") });
        QCOMPARE(_fx->folderMan->scheduleQueue(), QList<Folder *> { _folder });
        QVERIFY(!_model->isDirty());
        QVERIFY(runQueued());
        QVERIFY(!QFileInfo::exists(_folder->path() + QStringLiteral("A")));
        QCOMPARE(filesBelow(_folder->path()), expectedLocal());
        // The server keeps the file below the black-listed folder.
        QCOMPARE(filesBelow(_fx->server->userDir() + QStringLiteral("/Docs")).value(QStringLiteral("A/deep/d.txt")), QByteArray("delta"));
        QVERIFY(!journalHas(QStringLiteral("A/a.txt")));
        QVERIFY(journalHas(QStringLiteral("B/b.txt")));

        // Listing again shows A unchecked, read back from the journal's black list.
        QVERIFY(listed(folderRow()));
        QCOMPARE(_model->nodeForIndex(row(QStringLiteral("A")))->_checkState, Qt::Unchecked);
        QVERIFY(_model->setData(row(QStringLiteral("A")), Qt::Checked, Qt::CheckStateRole));
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
        // Checking A again takes A/ off the black list and puts it on the white list.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList { QStringLiteral("A/") });
        QVERIFY(runQueued());
        QCOMPARE(filesBelow(_folder->path()), expectedLocal());
        QVERIFY(journalHas(QStringLiteral("A/deep/d.txt")));
    }

    // Without a change nothing is scheduled; a partially checked folder that was never listed
    // keeps its old entries, a sibling's entries are not carried into it.
    void unchangedAndUnlistedBranches()
    {
        // Written straight into the journal after the first sync: A/deep/ is black-listed and B/
        // is waiting as a big folder.
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/deep/") }));
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, { QStringLiteral("B/") }));
        makeModel();
        QVERIFY(listed(folderRow()));
        // A shows partial because of A/deep/, and it was not listed because it was never expanded.
        QCOMPARE(_model->nodeForIndex(row(QStringLiteral("A")))->_checkState, Qt::PartiallyChecked);
        QVERIFY(!_model->nodeForIndex(row(QStringLiteral("A")))->_listed);
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("A/deep/") });
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList());
        // The undecided B/ is confirmed by applying while it is checked.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList { QStringLiteral("B/") });
        // Applying without a check-box change queues nothing, even though the lists were
        // rewritten.
        QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());

        QVERIFY(listed(folderRow()));
        // After listing again, unchecking B adds B/ beside the kept A/deep/.
        QVERIFY(_model->setData(row(QStringLiteral("B")), Qt::Unchecked, Qt::CheckStateRole));
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), (QStringList { QStringLiteral("A/deep/"), QStringLiteral("B/") }));
        QVERIFY(runQueued());
        QCOMPARE(filesBelow(_folder->path()), expectedLocal());
        // Only A/deep/ is excluded, so A/a.txt stays while d.txt leaves the journal.
        QVERIFY(QFileInfo::exists(_folder->path() + QStringLiteral("A/a.txt")));
        QVERIFY(!journalHas(QStringLiteral("A/deep/d.txt")));
    }

    void pendingBigFolders_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    // Two new folders above the size limit wait for the user; accepting both white-lists them
    // and syncs them, refusing only clears the undecided list.
    void pendingBigFolders()
    {
        QFETCH(bool, accept);
        // Turns the new-big-folder limit on. Each folder's 1 100 000 bytes are above it, so the
        // run holds both folders back as pending.
        ConfigFile().setNewBigFolderSizeLimit(true, 1);
        auto &server = *_fx->server;
        for (const auto *dir : { "Docs/Big1", "Docs/Big2" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
            QVERIFY(server.putFile(server.user(), QLatin1String(dir) + QStringLiteral("/big.bin"), QByteArray(1100 * 1000, 'x')));
        }
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued());
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), (QStringList { QStringLiteral("Big1/"), QStringLiteral("Big2/") }));
        // Kept to show that refusing leaves the black list as the run left it.
        const auto blackBefore = list(SyncJournalDb::SelectiveSyncBlackList);
        QVERIFY(!QFileInfo::exists(_folder->path() + QStringLiteral("Big1/big.bin")));

        makeModel();
        QVERIFY(listed(folderRow()));
        // Pending big folders are shown in red.
        QCOMPARE(row(QStringLiteral("Big1")).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        if (accept) {
            // Accepting clears the black list, white-lists both folders and queues the folder.
            _model->slotSyncAllPendingBigFolders();
            QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
            QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), (QStringList { QStringLiteral("Big1/"), QStringLiteral("Big2/") }));
            QCOMPARE(_fx->folderMan->scheduleQueue(), QList<Folder *> { _folder });
            QVERIFY(runQueued());
            QCOMPARE(filesBelow(_folder->path()), expectedLocal());
            QVERIFY(journalHas(QStringLiteral("Big2/big.bin")));
        } else {
            // Refusing changes neither list and queues nothing.
            _model->slotSyncNoPendingBigFolders();
            QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), blackBefore);
            QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList());
            QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());
        }
        // Either way the undecided list ends empty.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), QStringList());
    }
};

QTEST_MAIN(TestSelectiveSyncApply)
#include "test_selectivesyncapply.moc"
