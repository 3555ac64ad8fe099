// Paths for a new sync folder and the tray's overall status, as tables.

#include "folderfixture.h"

#include "engine/progressinfo.h"

#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace TWC;

namespace {
// Table-driven checks of the folder manager's static tray helpers and of its rules for where a new
// sync folder may go, all run against one fixture that is set up once with syncing switched off.
// Each data function fills rows of a registered struct or of plain columns. The matching test
// fetches one row, creates the folders or files it needs under the fixture's home, calls the
// helper and then removes the folders it registered, so every row starts from the same set of
// folders. testFreePathAndStartFromScratch has no data table, and its steps must run in order
// because each backup name depends on the backups made before it.
struct TrayRow
{
    // One status per folder to be created; paused must have the same length, because the test
    // reads both lists at each index.
    QList<SyncResult::Status> statuses;
    QList<bool> paused;
    // The combined status that trayOverallStatus is expected to report for these folders.
    SyncResult::Status overall;
};

struct PathRow
{
    QString path; // below the test's folder; "%S" is the registered folder
    // The expected verdict; the test also requires the message to be empty exactly when this is
    // Valid.
    FolderMan::PathValidityResult result;
    // When true the test passes the fixture server's URL instead of an empty QUrl; only the row
    // that names the registered folder itself sets it.
    bool serverUrl = false;
};
} // namespace
// Registering the row structs with Qt's meta-type system lets QTest::addColumn and QFETCH store
// them in the data tables.
Q_DECLARE_METATYPE(TrayRow)
Q_DECLARE_METATYPE(PathRow)

class TestFolderPaths : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    // Shared by every test of the class: created in initTestCase and destroyed in cleanupTestCase,
    // so each test must remove the folders it adds.
    std::unique_ptr<FolderFixture::Fixture> _f;

private slots:
    void initTestCase()
    {
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        // Connects the account first and only then switches syncing off, so folders added later
        // get no runs that could overwrite the statuses the tests set by hand.
        _f->connect();
        _f->folderMan->setSyncEnabled(false);
    }
    void cleanupTestCase() { _f.reset(); }

    void testTrayOverallStatus_data()
    {
        QTest::addColumn<TrayRow>("row");
        using S = SyncResult;
        // With no folders the result is Undefined, and progress must stay null because the test
        // expects progress only when there is exactly one folder.
        QTest::newRow("none") << TrayRow { {}, {}, S::Undefined };
        // One Undefined folder maps to Error, while two Undefined folders (next row) stay
        // Undefined, so the result depends on the number of folders and not only on their
        // statuses.
        QTest::newRow("one unknown is an error") << TrayRow { { S::Undefined }, { false }, S::Error };
        QTest::newRow("two unknown are unknown") << TrayRow { { S::Undefined, S::Undefined }, { false, false }, S::Undefined };
        QTest::newRow("one problem shows as success") << TrayRow { { S::Problem }, { false }, S::Success };
        QTest::newRow("one paused") << TrayRow { { S::Success }, { true }, S::Paused };
        // The pause flag at index 1 outweighs SyncRunning at index 0, so the result is Paused.
        QTest::newRow("paused beats running") << TrayRow { { S::SyncRunning, S::Success }, { false, true }, S::Paused };
        QTest::newRow("running beats success") << TrayRow { { S::Success, S::SyncPrepare }, { false, false }, S::SyncRunning };
        // Error wins even over a paused folder, and SetupError counts as an error.
        QTest::newRow("an error beats all") << TrayRow { { S::SyncRunning, S::SetupError, S::Success }, { true, false, false }, S::Error };
        QTest::newRow("all good") << TrayRow { { S::Success, S::Problem }, { false, false }, S::Success };
    }
    void testTrayOverallStatus()
    {
        QFETCH(TrayRow, row);
        QList<Folder *> folders;
        for (int i = 0; i < row.statuses.size(); ++i) {
            auto *folder = _f->addFolder(QStringLiteral("t%1").arg(i));
            QVERIFY(folder);
            folder->setSyncPaused(row.paused.at(i));
            folder->setSyncResultStatus(row.statuses.at(i));
            folders.append(folder);
        }
        // The outputs start at values the helper must overwrite (SyncRunning, true), so the checks
        // below also prove that it wrote them.
        SyncResult::Status status = SyncResult::SyncRunning;
        bool conflicts = true;
        const ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
        QCOMPARE(status, row.overall);
        QVERIFY(!conflicts);
        // Progress must be set exactly when there is a single folder, whatever that folder's
        // status is.
        QCOMPARE(progress != nullptr, folders.size() == 1);
        for (auto *folder : folders) {
            _f->folderMan->removeFolder(folder);
        }
    }

    void testTooltip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        // Error alone gives an empty text; the paused row shows that the pause suffix keeps its
        // leading space even when nothing comes before it.
        QTest::newRow("error is empty") << int(SyncResult::Error) << false << false << QString();
        QTest::newRow("error paused starts with a space") << int(SyncResult::Error) << false << true << QStringLiteral(" (Sync is paused)");
        QTest::newRow("problem with conflicts") << int(SyncResult::Problem) << true << false << QStringLiteral("Sync finished with unresolved conflicts.");
        QTest::newRow("success") << int(SyncResult::Success) << false << false << QStringLiteral("Last sync was successful.");
        QTest::newRow("running without progress") << int(SyncResult::SyncRunning) << false << false << QStringLiteral("Sync is running.");
        QTest::newRow("setup error") << int(SyncResult::SetupError) << false << false << QStringLiteral("Setup error.");
    }
    void testTooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        // Passing nullptr as progress is why the running row expects the plain text with no
        // figures.
        QCOMPARE(FolderMan::trayTooltipStatusString(static_cast<SyncResult::Status>(status), conflicts, paused, nullptr), text);
    }

    void testPathValidity_data()
    {
        QTest::addColumn<PathRow>("row");
        using F = FolderMan;
        // An empty path skips the prefixing in the test and is passed to the check as it is.
        QTest::newRow("empty") << PathRow { QString(), F::InvalidLocation };
        QTest::newRow("new below a writable folder") << PathRow { QStringLiteral("new/deeper"), F::Valid };
        QTest::newRow("inside a sync folder") << PathRow { QStringLiteral("%S/inner"), F::InsideSyncFolder };
        QTest::newRow("a parent of a sync folder") << PathRow { QStringLiteral("local"), F::ContainsSyncFolder };
        QTest::newRow("the sync folder with its journal") << PathRow { QStringLiteral("%S"), F::InvalidLocation, true };
        QTest::newRow("a file") << PathRow { QStringLiteral("file.txt"), F::InvalidLocation };
        QTest::newRow("read-only parent") << PathRow { QStringLiteral("readonly/new"), F::InvalidLocation };
    }
    void testPathValidity()
    {
        QFETCH(PathRow, row);
        auto *folder = _f->addFolder(QStringLiteral("registered"));
        QVERIFY(folder);
        // folder->path() must end with a slash, because "inner" is appended without one.
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("inner")));
        QFile file(_f->home() + QStringLiteral("/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir().mkpath(_f->home() + QStringLiteral("/readonly")));
        // Only read and enter rights for the owner, so nothing can be created below this directory
        // unless the process is root.
        QFile::setPermissions(_f->home() + QStringLiteral("/readonly"), QFile::ReadOwner | QFile::ExeOwner);
        // Root can write even without the write bit, so that row is skipped. The folder is removed
        // first because QSKIP returns at once and the removal at the end would not run.
        if (::geteuid() == 0 && row.path.startsWith(QLatin1String("readonly"))) {
            _f->folderMan->removeFolder(folder);
            QSKIP("root writes into read-only folders");
        }

        QString path = row.path;
        if (!path.isEmpty()) {
            // "%S" becomes the registered folder's clean path, which already starts with '/'. A
            // relative row such as "new/deeper" becomes home + "/new/deeper".
            path.replace(QStringLiteral("%S"), folder->cleanPath());
            if (!path.startsWith(QLatin1Char('/'))) {
                path = _f->home() + QLatin1Char('/') + path;
            }
        }
        const auto [result, message] = _f->folderMan->checkPathValidityForNewFolder(path, row.serverUrl ? _f->server->url() : QUrl());
        QCOMPARE(result, row.result);
        QCOMPARE(message.isEmpty(), row.result == FolderMan::Valid);
        _f->folderMan->removeFolder(folder);
        // Restores write permission so the directory is not left read-only for later rows or for
        // the fixture's teardown.
        QFile::setPermissions(_f->home() + QStringLiteral("/readonly"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void testFreePathAndStartFromScratch()
    {
        const QString base = _f->home() + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(base));
        // Because base already exists, NewPathOnly appends a number with no separator
        // ("Documents2"), while ExistingPathAllowed returns base unchanged.
        QCOMPARE(_f->folderMan->findFreePathForNewSyncFolder(base, QUrl(), FolderMan::ExistingPathPolicy::NewPathOnly), base + QStringLiteral("2"));
        QCOMPARE(_f->folderMan->findFreePathForNewSyncFolder(base, QUrl(), FolderMan::ExistingPathPolicy::ExistingPathAllowed), base);

        const QString sync = _f->home() + QStringLiteral("/Sync");
        // " (backup)" is already taken, so startFromScratch must move the content to " (backup 2)"
        // and leave Sync empty.
        QVERIFY(QDir().mkpath(sync + QStringLiteral(" (backup)")));
        QVERIFY(QDir().mkpath(sync + QStringLiteral("/content")));
        QVERIFY(_f->folderMan->startFromScratch(sync + QLatin1Char('/')));
        QVERIFY(QDir(sync + QStringLiteral(" (backup 2)/content")).exists());
        QVERIFY(QDir(sync).isEmpty());
        // A second call on the now empty folder still succeeds but creates no new backup.
        QVERIFY(_f->folderMan->startFromScratch(sync + QLatin1Char('/')));
        QVERIFY(!QDir(sync + QStringLiteral(" (backup 3)")).exists());
        // A folder holding only hidden entries is not empty: they are moved aside too.
        QFile hidden(sync + QStringLiteral("/.hidden"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        // The path is given without the trailing slash here, and the hidden file alone is enough
        // to make the call move everything to " (backup 3)".
        QVERIFY(_f->folderMan->startFromScratch(sync));
        QVERIFY(QFile::exists(sync + QStringLiteral(" (backup 3)/.hidden")));
        QVERIFY(QDir(sync).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        // An empty path is refused.
        QVERIFY(!_f->folderMan->startFromScratch(QString()));
    }
};

QTEST_MAIN(TestFolderPaths)
#include "test_folderpaths.moc"
