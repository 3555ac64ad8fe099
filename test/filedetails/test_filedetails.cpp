// A synced file's details: its age and size texts, the server's lock with the minutes it has
// left, the watcher's refresh, and the tags asked for the file's own server path only.

#include "accountfixture.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "folderfixture.h"
#include "sharingfixture.h"
#include "waiting.h"

#include "vfs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace SharingFixture;

namespace {

// Tests the details object behind one local file: its age and size texts, the lock text and the
// timer that refreshes it, the update when the file changes on disk, the tag model's server path
// and the sharing flag. Each FileDetails made through details is given a clock fixed at now, a
// point given in seconds since the epoch in UTC, so age and lock texts do not depend on when the
// test runs, and file times are set relative to it. initTestCase builds one fixture with a folder
// named root and a.txt on the server, on disk and in the journal. testTagRequests removes the
// folder it adds and testSharingAvailable resets the capabilities it changes before returning.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);

// One row of testLock: how many seconds before now the lock was taken, its timeout in seconds, and
// the text expected.
struct LockRow
{
    qint64 lockedSecondsAgo;
    qint64 timeout;
    QString text;
};

} // namespace

// Registers LockRow so a QTest data column and QFETCH can carry it.
Q_DECLARE_METATYPE(LockRow)

class TestFileDetails : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    // Taken from the fixture's server pointer in initTestCase.
    TestServer *_server = nullptr;
    Folder *_folder = nullptr;

    QString localPath(const QString &relative) const { return _folder->cleanPath() + QLatin1Char('/') + relative; }

    // Writes the content over any earlier file and then sets its modification time; the default
    // time now gives an age of zero under the fixed clock.
    void writeFile(const QString &relative, const QByteArray &content, const QDateTime &modified = now)
    {
        QFile file(localPath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        file.close();
        // setFileTime works on an open QFile, hence the second open after the content is written
        // and closed.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    // Details of a file with a clock standing at `now`.
    std::unique_ptr<FileDetails> details(const QString &relative, qint64 clockOffset = 0)
    {
        auto out = std::make_unique<FileDetails>();
        // clockOffset shifts the clock in seconds from now; the clock is set before the path.
        out->setClock([clockOffset] { return now.addSecs(clockOffset); });
        out->setLocalPath(localPath(relative));
        return out;
    }

    // Counts PROPFINDs since mark whose path starts with the test user's DAV files root plus path.
    // A prefix without a trailing slash, such as Photos, also matches a request for the folder
    // itself, which testTagRequests uses.
    int propfindsBelow(const QString &path, int mark)
    {
        return _server->requestCount("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/") + path, mark, TestServer::PathMatch::Prefix);
    }

private slots:
    // One folder named root and a.txt in three places: on the server, on disk and as a synced
    // journal record.
    void initTestCase()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _server = _f->server.get();
        _folder = _f->addFolder(QStringLiteral("root"));
        QVERIFY(_folder);
        // The account gets the server's capabilities before any details object reads them.
        _f->account->setCapabilities(_server->capabilities().toVariantMap());
        QVERIFY(_server->putFile(_server->user(), QStringLiteral("a.txt"), "a"));
        writeFile(QStringLiteral("a.txt"), "a");
        QVERIFY(_folder->journalDb().setFileRecord(syncedRecord(QStringLiteral("a.txt"), ItemTypeFile)));
    }

    // Ages across the unit edges: 59 s stays seconds, 60 s turns into 1 minute, 86399 s is still
    // 23 hours, 30 days is 1 month, 359 days 11 months and 360 days 1 year, which fits 30-day
    // months and twelve of them to a year. A time 30 s ahead gives a negative seconds count.
    void testAge_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("59 second(s) ago");
        QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 minute(s) ago");
        QTest::newRow("23 h 59 min") << qint64(86399) << QStringLiteral("23 hour(s) ago");
        QTest::newRow("30 days") << qint64(30 * 86400) << QStringLiteral("1 month(s) ago");
        QTest::newRow("359 days") << qint64(359 * 86400) << QStringLiteral("11 month(s) ago");
        QTest::newRow("360 days") << qint64(360 * 86400) << QStringLiteral("1 year(s) ago");
        QTest::newRow("in the future") << qint64(-30) << QStringLiteral("-30 second(s) ago");
    }

    void testAge()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The file time lies secondsAgo before now, so under the fixed clock the age equals
        // secondsAgo.
        writeFile(QStringLiteral("a.txt"), "a", now.addSecs(-secondsAgo));
        const auto file = details(QStringLiteral("a.txt"));
        QCOMPARE(file->lastChangedString(), text);
        QCOMPARE(file->name(), QStringLiteral("a.txt"));
        QVERIFY(!file->isFolder());
        // The icon URL is the tray image provider's file icon route followed by the absolute local
        // path.
        QCOMPARE(file->iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + localPath(QStringLiteral("a.txt")));
    }

    // Binary units with two decimals from KiB up: 1536 bytes is 1.5 times 1024 and shows as 1.50
    // KiB, 5 times 1024 times 1024 as 5.00 MiB; zero shows in bytes.
    void testSize_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 0 << QStringLiteral("0 bytes");
        QTest::newRow("1.5 KiB") << 1536 << QStringLiteral("1.50 KiB");
        QTest::newRow("5 MiB") << 5 * 1024 * 1024 << QStringLiteral("5.00 MiB");
    }

    void testSize()
    {
        QFETCH(int, bytes);
        QFETCH(QString, text);
        writeFile(QStringLiteral("a.txt"), QByteArray(bytes, 'x'));
        QCOMPARE(details(QStringLiteral("a.txt"))->sizeString(), text);
    }

    // Minutes left are rounded down and do not go below zero: a 60 s lock taken 1 s ago has 59 s
    // left and shows 0, a 120 s lock taken now shows 2, and one that ran out 540 s ago still shows
    // 0.
    void testLock_data()
    {
        QTest::addColumn<LockRow>("row");
        QTest::newRow("59 s left") << LockRow { 1, 60, QStringLiteral("Locked by Bob - Expires in 0 minute(s)") };
        QTest::newRow("120 s left") << LockRow { 0, 120, QStringLiteral("Locked by Bob - Expires in 2 minute(s)") };
        QTest::newRow("expired") << LockRow { 600, 60, QStringLiteral("Locked by Bob - Expires in 0 minute(s)") };
    }

    void testLock()
    {
        QFETCH(LockRow, row);
        auto rec = syncedRecord(QStringLiteral("locked.txt"), ItemTypeFile);
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        rec._lockstate._lockOwnerId = QStringLiteral("bob");
        // Lock time in seconds since the epoch, lockedSecondsAgo before the fixed clock.
        rec._lockstate._lockTime = now.toSecsSinceEpoch() - row.lockedSecondsAgo;
        rec._lockstate._lockTimeout = row.timeout;
        QVERIFY(_folder->journalDb().setFileRecord(rec));
        writeFile(QStringLiteral("locked.txt"), "l");
        const auto file = details(QStringLiteral("locked.txt"));
        QCOMPARE(file->lockExpireString(), row.text);
        // A file whose record holds no lock gives an empty text, not a zero-minute one.
        QCOMPARE(details(QStringLiteral("a.txt"))->lockExpireString(), QString());
    }

    // The lock's minutes follow the clock on the 6-second timer.
    void testLockRefresh()
    {
        auto rec = syncedRecord(QStringLiteral("locked.txt"), ItemTypeFile);
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        rec._lockstate._lockTime = now.toSecsSinceEpoch();
        rec._lockstate._lockTimeout = 180;
        QVERIFY(_folder->journalDb().setFileRecord(rec));
        writeFile(QStringLiteral("locked.txt"), "l");
        // Captured by reference in the clock, so changing it later moves the time the details
        // read.
        qint64 offset = 0;
        FileDetails file;
        file.setClock([&offset] { return now.addSecs(offset); });
        file.setLocalPath(localPath(QStringLiteral("locked.txt")));
        // A 180 s timeout taken at now shows 3 minutes.
        QCOMPARE(file.lockExpireString(), QStringLiteral("Locked by Bob - Expires in 3 minute(s)"));
        // The timer is found by object name among the details' children; it must be running while
        // the file is locked and fire every 6 s.
        auto *timer = file.findChild<QTimer *>(QStringLiteral("lockTimer"));
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 6000);

        // 125 s on leaves 55 s, which rounds down to 0 minutes; the next tick must notice and
        // signal.
        offset = 125;
        QSignalSpy changed(&file, &FileDetails::lockExpireStringChanged);
        // Waits for a tick instead of asking directly, so the text must change through the timer.
        QVERIFY(changed.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(file.lockExpireString(), QStringLiteral("Locked by Bob - Expires in 0 minute(s)"));
    }

    // One byte, then three written behind the object's back: the details must pick up the change,
    // emit fileChanged and show the new size without a new path.
    void testWatcherRefresh()
    {
        writeFile(QStringLiteral("a.txt"), "a");
        const auto file = details(QStringLiteral("a.txt"));
        QCOMPARE(file->sizeString(), QStringLiteral("1 bytes"));
        QSignalSpy changed(file.get(), &FileDetails::fileChanged);
        writeFile(QStringLiteral("a.txt"), "abc");
        QVERIFY(changed.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(file->sizeString(), QStringLiteral("3 bytes"));
    }

    // Tags are asked for the journal's file at its server path; a placeholder by its server name.
    void testTagRequests()
    {
        // A second folder mapped to /Photos on the server, whose VFS gives a file suffix used for
        // placeholder names.
        auto *folder = addSuffixFolder(*_f, QStringLiteral("suffix"), QStringLiteral("/Photos"));
        QVERIFY(folder);
        const auto suffix = folder->vfs()->fileSuffix();
        // Both names carry the suffix, but only the placeholder's record is a virtual file; the
        // other is an ordinary file record.
        const auto placeholder = QStringLiteral("p.txt") + suffix;
        const auto ordinary = QStringLiteral("o.txt") + suffix;
        QVERIFY(folder->journalDb().setFileRecord(syncedRecord(placeholder, ItemTypeVirtualFile)));
        QVERIFY(folder->journalDb().setFileRecord(syncedRecord(ordinary, ItemTypeFile)));
        // unknown.txt is created on disk but gets no journal record.
        for (const auto &name : { placeholder, ordinary, QStringLiteral("unknown.txt") }) {
            QFile file(folder->cleanPath() + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        // Requests made before this mark are left out of the counts below.
        const auto mark = _server->requestMark();
        FileDetails placeholderDetails;
        placeholderDetails.setLocalPath(folder->cleanPath() + QLatin1Char('/') + placeholder);
        QVERIFY(placeholderDetails.fileTagModel());
        // The placeholder's server path drops the suffix.
        QCOMPARE(placeholderDetails.fileTagModel()->serverRelativePath(), QStringLiteral("/Photos/p.txt"));
        FileDetails ordinaryDetails;
        ordinaryDetails.setLocalPath(folder->cleanPath() + QLatin1Char('/') + ordinary);
        QVERIFY(ordinaryDetails.fileTagModel());
        // An ordinary file keeps the suffix in its server path, as the journal names it.
        QCOMPARE(ordinaryDetails.fileTagModel()->serverRelativePath(), QStringLiteral("/Photos/") + ordinary);
        // One PROPFIND under Photos/ for each tag model, two in all.
        QTRY_COMPARE_WITH_TIMEOUT(propfindsBelow(QStringLiteral("Photos/"), mark), 2, TestUtils::scaledMs(20000));

        // Without a journal record there is no server path: no model, no request for the
        // folder's root.
        FileDetails unknown;
        // Spy attached before the path is set, to show that no model is announced at all.
        QSignalSpy modelChanged(&unknown, &FileDetails::fileTagModelChanged);
        unknown.setLocalPath(folder->cleanPath() + QStringLiteral("/unknown.txt"));
        QVERIFY(!unknown.fileTagModel());
        QCOMPARE(modelChanged.size(), 0);
        // Sharing is still reported available without a journal record.
        QVERIFY(unknown.sharingAvailable());
        // The prefix without a slash would also catch a request for the folder's root; a count
        // still at two means none went out.
        QCOMPARE(propfindsBelow(QStringLiteral("Photos"), mark), 2);
        // Removed again so the added folder stays out of later tests.
        _f->folderMan->removeFolder(folder);
    }

    // A file in a temporary directory that no sync folder holds.
    void testOutsideEveryFolder()
    {
        QTemporaryDir elsewhere;
        QFile file(elsewhere.filePath(QStringLiteral("x.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FileDetails details;
        QSignalSpy pathChanged(&details, &FileDetails::localPathChanged);
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        details.setLocalPath(file.fileName());
        // The path change is announced once while fileChanged is not; name still comes from the
        // path.
        QCOMPARE(pathChanged.size(), 1);
        QCOMPARE(fileChanged.size(), 0);
        QVERIFY(details.sharingAvailable());
        QVERIFY(!details.fileTagModel());
        QCOMPARE(details.name(), QStringLiteral("x.txt"));
    }

    // Each path set announces the path and the folder flag; the share API's switch is read.
    void testSharingAvailable()
    {
        // A directory on disk with a journal record of directory type.
        QDir().mkpath(localPath(QStringLiteral("Sub")));
        QVERIFY(_folder->journalDb().setFileRecord(syncedRecord(QStringLiteral("Sub"), ItemTypeDirectory)));
        // Turns the share API switch off in the server's capabilities and gives them to the
        // account, so sharingAvailable must follow it.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("api_enabled") }, false));
        _f->account->setCapabilities(_server->capabilities().toVariantMap());
        FileDetails details;
        QSignalSpy folderChanged(&details, &FileDetails::isFolderChanged);
        details.setLocalPath(localPath(QStringLiteral("Sub")));
        QVERIFY(details.isFolder());
        QVERIFY(!details.sharingAvailable());
        details.setLocalPath(localPath(QStringLiteral("a.txt")));
        // Two changes of the folder flag: true for Sub, then false for a.txt.
        QCOMPARE(folderChanged.size(), 2);
        QVERIFY(!details.isFolder());
        // Restores the server's capabilities and the account's copy, so sharing is on again after
        // this test.
        QVERIFY(_server->resetCapabilities());
        _f->account->setCapabilities(_server->capabilities().toVariantMap());
    }
};

// A test main without a GUI application: the details are tested without any window.
QTEST_GUILESS_MAIN(TestFileDetails)
#include "test_filedetails.moc"
