// A folder whose encrypted folders discovery took out of the sync while the account's
// encryption was not set up: they come back once a set-up succeeds, with no settings window
// ever made, and what the user took out of the sync stays out.

#include "e2ekeys.h"
#include "folderfixture.h"

#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    auto entries = folder->journalDb().getSelectiveSyncList(type, &ok);
    entries.sort();
    return entries;
}

// As discovery leaves a folder with "Secret" blacklisted for want of keys, beside "Private",
// which the user took out of the sync, and "Other".
void blacklistedForWantOfKeys(Folder *folder)
{
    QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
        {QStringLiteral("Other/"), QStringLiteral("Private/"), QStringLiteral("Secret/")}));
    QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, {QStringLiteral("Secret/")}));
    SyncJournalFileRecord dir;
    dir._path = "Secret";
    dir._type = ItemTypeDirectory;
    dir._etag = "etag1";
    dir._fileId = "42";
    QVERIFY(folder->journalDb().setFileRecord(dir));
}

} // namespace

class TestFolderEncryptionSetup : public QObject
{
    Q_OBJECT

private slots:
    // An idle folder at once, a syncing one once its run has ended; a set-up that ends
    // without keys changes nothing.
    void testEncryptedFoldersComeBackAfterSetUp_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::newRow("idle") << false;
        QTest::newRow("syncing") << true;
    }

    void testEncryptedFoldersComeBackAfterSetUp()
    {
        QFETCH(bool, syncing);
        FolderFixture::Fixture fx;
        QVERIFY(fx.isValid());
        fx.folderMan->setSyncEnabled(false);
        auto &server = *fx.server;
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs")));
        auto *folder = fx.addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        fx.connect();
        blacklistedForWantOfKeys(folder);
        const QStringList before{QStringLiteral("Other/"), QStringLiteral("Private/"), QStringLiteral("Secret/")};
        auto *e2e = fx.account->e2e();

        // A set-up that ended without keys.
        QVERIFY(!e2e->isInitialized());
        emit e2e->initializationFinished(false);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), before);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist), QStringList{QStringLiteral("Secret/")});

        if (syncing) {
            // Held in its listing.
            QVERIFY(server.injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs"), TestUtils::scaledMs(2000), -1));
            fx.folderMan->scheduleFolder(folder);
            fx.folderMan->setSyncEnabled(true);
            TWC_TRY_VERIFY(folder->isSyncRunning());
            fx.folderMan->setSyncEnabled(false);
        }
        QSignalSpy finished(folder, &Folder::syncFinished);
        TestUtils::setUpEncryption(fx.account);
        QVERIFY(e2e->isInitialized());
        emit e2e->initializationFinished(false);
        if (syncing) {
            // Not while the run goes on: it may not see the change.
            QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), before);
            TWC_TRY_VERIFY(!finished.isEmpty());
            server.resetFaults();
        }
        const QStringList after{QStringLiteral("Other/"), QStringLiteral("Private/")};
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), after);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist), QStringList());
        SyncJournalFileRecord dir;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Secret"), &dir) && dir.isValid());
        QCOMPARE(dir._etag, QByteArray("_invalid_"));
        QVERIFY(fx.folderMan->scheduleQueue().contains(folder));

        // Once is enough: later set-ups find nothing to do.
        emit e2e->initializationFinished(false);
        QCOMPARE(list(folder, SyncJournalDb::SelectiveSyncBlackList), after);
    }
};

QTEST_MAIN(TestFolderEncryptionSetup)
#include "test_folderencryptionsetup.moc"
