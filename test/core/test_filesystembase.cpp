/*
 * Checks the FileSystem helpers against a real temporary folder: permission toggling, rename and
 * remove with their error text and log lines, joinPath, name predicates, cached-information
 * queries and moving to trash. Every test writes into one QTemporaryDir, which initTestCase checks
 * first. Tests that depend on per-process state (the umask, the XDG data home) run themselves
 * again in a child process with an environment variable set, and only the child branch does the
 * checks. Output of the filesystem log category is captured with LogCapture and compared by
 * message text and message type.
 */
#include "filesystembase.h"

#include "childprocess.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace TWC;

namespace {

// Category LogCapture listens on; it must equal the name lcFileSystem reports, which
// testLockModeAndCategory asserts.
const QString category = QStringLiteral("vantory.sync.filesystem");

// Returns the permission and special bits of path, following symlinks, or 0 when stat fails, so a
// missing file compares as mode 0.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    // Masking with 07777 drops the file-type bits, e.g. a regular file's 0100644 becomes 0644, so
    // results compare directly with octal literals.
    return st.st_mode & 07777;
}

// True only when chmod succeeds, so callers can wrap it in QVERIFY.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The umask as the kernel reports it, read without touching it.
int currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Gives -1 when the status file cannot be opened, has no Umask line, or the value is not
    // octal.
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:")) {
            bool ok = false;
            // mid(6) skips the six characters of "Umask:"; the rest, e.g. "\t0022", is trimmed and
            // parsed in base 8, giving 18.
            const int mask = line.mid(6).trimmed().toInt(&ok, 8);
            return ok ? mask : -1;
        }
    }
    return -1;
}

using InfoQuery = std::function<bool(const QString &, const QFileInfo &)>;

} // namespace

// Registering the std::function type lets it be stored in a QTest data column and read back with
// QFETCH.
Q_DECLARE_METATYPE(InfoQuery)

namespace {

// One joinPath case; fields left out of a designated initializer stay empty, and an empty warning
// means no log line is expected.
struct JoinRow
{
    QString path {};
    QString name {};
    QString joined {};
    QString warning {};
};

} // namespace

// Needed so a whole JoinRow can be a single data column.
Q_DECLARE_METATYPE(JoinRow)

class TestFileSystemBase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        // All later tests create files under _dir, so an invalid temporary folder stops the run
        // here.
        QVERIFY(_dir.isValid());
    }

    void testLockModeAndCategory()
    {
        // The enum must be registered with the meta-object system with exactly these three keys
        // and values, and the category must have info on and debug off by default.
        const QMetaEnum e = QMetaEnum::fromType<FileSystem::LockMode>();
        QCOMPARE(e.keyCount(), 3);
        QCOMPARE(e.keyToValue("Shared"), 0);
        QCOMPARE(e.keyToValue("Exclusive"), 1);
        QCOMPARE(e.keyToValue("SharedRead"), 2);
        QVERIFY(QMetaType::fromName("TWC::FileSystem::LockMode").isValid());
        QCOMPARE(QByteArray(lcFileSystem().categoryName()), QByteArray("vantory.sync.filesystem"));
        QVERIFY(lcFileSystem().isInfoEnabled());
        QVERIFY(!lcFileSystem().isDebugEnabled());
    }

    // The default write permissions follow the umask; each mask needs its own process
    // because they are computed once.
    void testSetFileReadOnlyFollowsUmask()
    {
        // In the parent, the same function runs once per mask in a fresh child, with
        // TWC_TEST_UMASK carrying the mask; QVERIFY2 prints the failing mask.
        if (!TestUtils::inChildProcess()) {
            for (const char *mask : { "022", "002", "000", "077" }) {
                QVERIFY2(TestUtils::runTestFunctionInChild(QStringLiteral("testSetFileReadOnlyFollowsUmask"),
                             { { QStringLiteral("TWC_TEST_UMASK"), QString::fromLatin1(mask) } }),
                    mask);
            }
            return;
        }
        bool ok = false;
        // Parsed as octal, so "022" becomes 18; a parse failure fails the test instead of running
        // with mask 0.
        const mode_t mask = static_cast<mode_t>(qEnvironmentVariable("TWC_TEST_UMASK").toUInt(&ok, 8));
        QVERIFY(ok);
        ::umask(mask);

        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("perm.txt"), "x");
        QVERIFY(setMode(path, 0755));
        FileSystem::setFileReadOnly(path, true);
        // Read-only clears all three write bits and keeps read and execute: 0755 becomes 0555.
        QCOMPARE(modeOf(path), mode_t(0555));
        FileSystem::setFileReadOnly(path, false);
        // Becoming writable adds the write bits the umask allows plus the owner's: mask 022 gives
        // 0555 | 0200 = 0755, 002 gives 0775, 000 gives 0777, 077 gives 0755.
        QCOMPARE(modeOf(path), mode_t(0555 | (0222 & ~mask)) | S_IWUSR);

        // Reading the mask left it as it was.
        QCOMPARE(currentUmask(), int(mask));
    }

    void testSetFileReadOnlyKeepsOtherBits_data()
    {
        QTest::addColumn<uint>("before");
        QTest::addColumn<bool>("readonly");
        QTest::addColumn<uint>("after");

        // The test process runs with whatever umask it was given, so only read-only
        // results and the owner's write bit are fixed here.
        QTest::newRow("all write bits go") << 0777u << true << 0555u;
        // 0751 loses only its owner write bit, giving 0551.
        QTest::newRow("read and execute stay") << 0751u << true << 0551u;
        // The sticky bit survives: 01755 becomes 01555.
        QTest::newRow("special bits stay") << 01755u << true << 01555u;
        QTest::newRow("nothing to remove") << 0444u << true << 0444u;
    }

    void testSetFileReadOnlyKeepsOtherBits()
    {
        QFETCH(uint, before);
        QFETCH(bool, readonly);
        QFETCH(uint, after);
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("bits.txt"), "x");
        QVERIFY(setMode(path, before));
        FileSystem::setFileReadOnly(path, readonly);
        QCOMPARE(uint(modeOf(path)), after);
        FileSystem::setFileReadOnly(path, false);
        // Clearing 0022 before comparing hides the group and others' write bits that depend on the
        // unknown umask; the owner's write bit must be there, e.g. 0551 comes back as 0751.
        QCOMPARE(uint(modeOf(path)) & ~0022u, after | 0200u);
    }

    void testSetFileReadOnlyOnMissingFile()
    {
        // No return value to check; the call must not create the missing file.
        FileSystem::setFileReadOnly(_dir.filePath(QStringLiteral("nothing-here")), true);
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral("nothing-here"))));
    }

    void testSetFileReadOnlyWeak()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("weak.txt"), "x");

        // Already writable by its owner: left alone, no group or others' write added.
        QVERIFY(setMode(path, 0600));
        // The return value tells whether the mode was changed: false here because the owner may
        // already write.
        QVERIFY(!FileSystem::setFileReadOnlyWeak(path, false));
        QCOMPARE(modeOf(path), mode_t(0600));

        QVERIFY(setMode(path, 0444));
        // From 0444 the mode changes, so the call returns true and the owner gains write.
        QVERIFY(FileSystem::setFileReadOnlyWeak(path, false));
        QVERIFY(modeOf(path) & S_IWUSR);

        QVERIFY(FileSystem::setFileReadOnlyWeak(path, true));
        // Going read-only clears every write bit, not just the owner's.
        QCOMPARE(modeOf(path) & 0222, mode_t(0));
    }

    void testRename()
    {
        const QString from = TestUtils::writeFile(_dir.path(), QStringLiteral("from.txt"), "from");
        const QString to = TestUtils::writeFile(_dir.path(), QStringLiteral("to.txt"), "to");

        TestUtils::LogCapture log(category);
        QString error;
        // Rename onto an existing target fails: false, a non-empty error, both files unchanged and
        // exactly one warning naming both paths and the error text.
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(TestUtils::readFile(to), QByteArray("to"));
        QCOMPARE(TestUtils::readFile(from), QByteArray("from"));
        const auto lines = log.matching(QStringLiteral("Error renaming file"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtWarningMsg);
        QVERIFY(lines.first().message.contains(from));
        QVERIFY(lines.first().message.contains(QStringLiteral("to")));
        QVERIFY(lines.first().message.contains(to));
        QVERIFY(lines.first().message.contains(QStringLiteral("failed: ")));
        QVERIFY(lines.first().message.contains(error));

        // A null error text is allowed; success leaves the error text alone.
        QVERIFY(!FileSystem::rename(from, to));
        // With the target gone the next rename can succeed.
        QVERIFY(QFile::remove(to));
        error = QStringLiteral("untouched");
        QVERIFY(FileSystem::rename(from, to, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(TestUtils::readFile(to), QByteArray("from"));
        QVERIFY(!QFile::exists(from));
    }

    void testOpenAndSeekFileSharedRead()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("seek.txt"), "0123456789");
        QString error = QStringLiteral("stale");
        QFile file(path);
        // Opens the file and seeks to offset 4, so reading yields the bytes from index 4 on;
        // unlike rename, success clears the stale error text.
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.readAll(), QByteArray("456789"));

        QFile missing(_dir.filePath(QStringLiteral("missing.txt")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());
        QFile missing2(_dir.filePath(QStringLiteral("missing.txt")));
        // A null error pointer is accepted on failure.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing2, nullptr, 0));
    }

    void testJoinPath_data()
    {
        QTest::addColumn<JoinRow>("row");

        // The rows show joinPath adds '/' only when the path ends in neither '/' nor '\\', keeps a
        // leading slash on the name ("a" + "/b" gives "a//b"), and for an empty side returns the
        // other with a warning.
        QTest::newRow("trailing slash") << JoinRow{.path = "a/", .name = "b", .joined = "a/b"};
        QTest::newRow("plain") << JoinRow{.path = "a", .name = "b", .joined = "a/b"};
        QTest::newRow("trailing backslash") << JoinRow{.path = "a\\", .name = "b", .joined = "a\\b"};
        QTest::newRow("leading slash stays") << JoinRow{.path = "a", .name = "/b", .joined = "a//b"};
        QTest::newRow("empty path") << JoinRow{.path = "", .name = "b", .joined = "b",
            .warning = QStringLiteral("joinPath called with an empty path; returning file=b")};
        QTest::newRow("empty name") << JoinRow{.path = "a/x", .name = "", .joined = "a/x",
            .warning = QStringLiteral("joinPath called with an empty file; returning path=a/x")};
    }

    void testJoinPath()
    {
        QFETCH(JoinRow, row);

        TestUtils::LogCapture log(category);
        QCOMPARE(FileSystem::joinPath(row.path, row.name), row.joined);
        if (row.warning.isEmpty()) {
            // Rows with no warning expect the category to log nothing at all.
            QVERIFY(log.lines().isEmpty());
        } else {
            QCOMPARE(log.messages(), QStringList { row.warning });
            QCOMPARE(log.lines().first().type, QtWarningMsg);
        }
    }

    void testNameTests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exclude");
        QTest::addColumn<bool>("lnk");

        // The rows expect isExcludeFile to match the final name against .sync-exclude.lst or
        // exclude.lst in any folder and any case, while a prefix such as "my-" breaks the match.
        QTest::newRow("folder exclude file") << ".sync-exclude.lst" << true << false;
        QTest::newRow("nested, upper case") << "x/.SYNC-EXCLUDE.LST" << true << false;
        QTest::newRow("user exclude file") << "EXCLUDE.LST" << true << false;
        QTest::newRow("nested user file") << "/home/u/.config/exclude.lst" << true << false;
        QTest::newRow("prefixed name") << "my-exclude.lst" << false << false;
        QTest::newRow("prefixed nested name") << "x/my.sync-exclude.lst" << false << false;
        // In these rows isLnkFile is true only for the lowercase ".lnk" ending.
        QTest::newRow("lnk") << "dir/shortcut.lnk" << false << true;
        QTest::newRow("upper-case LNK") << "shortcut.LNK" << false << false;
        QTest::newRow("plain") << "a.txt" << false << false;
    }

    void testNameTests()
    {
        QFETCH(QString, path);
        QFETCH(bool, exclude);
        QFETCH(bool, lnk);
        QCOMPARE(FileSystem::isExcludeFile(path), exclude);
        QCOMPARE(FileSystem::isLnkFile(path), lnk);
    }

    void testPlatformAnswers()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("plain.txt"), "x");
        const QString hidden = TestUtils::writeFile(_dir.path(), QStringLiteral(".hidden"), "x");
        // On this platform no lock is reported, no folder is a junction, longWinPath returns the
        // path unchanged, and hidden means a leading dot.
        QVERIFY(!FileSystem::isFileLocked(path, FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isJunction(_dir.path()));
        QCOMPARE(FileSystem::longWinPath(path), path);
        QVERIFY(FileSystem::isFileHidden(hidden));
        QVERIFY(!FileSystem::isFileHidden(path));
        FileSystem::setFileHidden(path, true);
        // A name without a leading dot stays not hidden even after setFileHidden.
        QVERIFY(!FileSystem::isFileHidden(path));
    }

    // A file information for the same path is trusted even when stale; one for another
    // path is ignored.
    void testInformationFamily_data()
    {
        // Each row gives one query with its expected answer while the path is a regular file
        // (asFile) and after it becomes a folder (asDir).
        QTest::addColumn<InfoQuery>("query");
        QTest::addColumn<bool>("asFile");
        QTest::addColumn<bool>("asDir");

        QTest::newRow("fileExists") << InfoQuery(&FileSystem::fileExists) << true << true;
        QTest::newRow("isFile") << InfoQuery(&FileSystem::isFile) << true << false;
        QTest::newRow("isDir") << InfoQuery(&FileSystem::isDir) << false << true;
        QTest::newRow("isSymLink") << InfoQuery(&FileSystem::isSymLink) << false << false;
        QTest::newRow("isReadable") << InfoQuery(&FileSystem::isReadable) << true << true;
        QTest::newRow("isWritable") << InfoQuery(&FileSystem::isWritable) << true << true;
    }

    void testInformationFamily()
    {
        QFETCH(InfoQuery, query);
        QFETCH(bool, asFile);
        QFETCH(bool, asDir);

        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("info-item"), "x");
        const QString other = TestUtils::writeFile(_dir.path(), QStringLiteral("info-other"), "x");
        QFileInfo info(path);
        QFileInfo otherInfo(other);
        // Fill the caches while the path is a file.
        QCOMPARE(query(path, info), asFile);
        QCOMPARE(query(path, otherInfo), asFile);

        // Now make it a folder behind the information's back.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        // The information built for this path still holds the file result, while the other path's
        // information and an empty one lead to a fresh look that sees the folder.
        QCOMPARE(query(path, info), asFile);
        QCOMPARE(query(path, otherInfo), asDir);
        QCOMPARE(query(path, QFileInfo()), asDir);

        // Removing both leaves info-item free, so the next data row can create it as a file again.
        QVERIFY(QDir().rmdir(path));
        QFile::remove(other);
    }

    void testSymLinkAndMissing()
    {
        const QString target = TestUtils::writeFile(_dir.path(), QStringLiteral("target.txt"), "x");
        const QString link = _dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(target, link));
        // The link itself counts as a symlink; its target does not, so the check does not follow
        // the link.
        QVERIFY(FileSystem::isSymLink(link));
        QVERIFY(!FileSystem::isSymLink(target));
        const QString missing = _dir.filePath(QStringLiteral("does-not-exist"));
        QVERIFY(!FileSystem::fileExists(missing));
        QVERIFY(!FileSystem::isFile(missing));
        QVERIFY(!FileSystem::isReadable(missing));
        // The empty path is answered by the empty information.
        QVERIFY(!FileSystem::fileExists(QString()));
    }

    void testUnwritableForUser()
    {
        // Root ignores permission bits, so these checks would not hold.
        TWC_SKIP_IF_ROOT();
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("ro.txt"), "x");
        QVERIFY(setMode(path, 0444));
        QVERIFY(!FileSystem::isWritable(path));
        QVERIFY(FileSystem::isReadable(path));
        QVERIFY(setMode(path, 0200));
        QVERIFY(!FileSystem::isReadable(path));
        QVERIFY(setMode(path, 0600));
    }

    void testRemove()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("remove.txt"), "x");
        TestUtils::LogCapture log(category);
        QString error;
        // A successful remove leaves the error empty and logs nothing.
        QVERIFY(FileSystem::remove(path, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(log.lines().isEmpty());

        // Removing the same path again fails with an error and logs two lines: one saying it was
        // already deleted, naming the path, and one carrying the error text.
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(!error.isEmpty());
        const auto already = log.matching(QStringLiteral("has been already deleted"));
        QCOMPARE(already.size(), 1);
        QVERIFY(already.first().message.contains(path));
        // The failure itself is reported as well.
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().last().message.contains(error));
        // A null error pointer is accepted on failure.
        QVERIFY(!FileSystem::remove(path));
    }

    void testRemoveFromReadOnlyFolder()
    {
        TWC_SKIP_IF_ROOT();
        const QString folder = TestUtils::makeDir(_dir.path(), QStringLiteral("locked"));
        const QString path = TestUtils::writeFile(folder, QStringLiteral("kept.txt"), "x");
        // Without write permission on the folder its entries cannot be unlinked; the mode is
        // restored right after the call so cleanup still works if a later check fails.
        QVERIFY(setMode(folder, 0555));
        TestUtils::LogCapture log(category);
        QString error;
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(setMode(folder, 0755));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFile::exists(path));
        // The file still exists, so only the failure line with the error is logged, not the
        // already-deleted one.
        QVERIFY(!log.contains(QStringLiteral("has been already deleted")));
        QCOMPARE(log.count(error), 1);
    }

    void testMoveToTrash()
    {
        if (!TestUtils::inChildProcess()) {
            // A private data home keeps the user's own trash out of the test.
            const QString home = TestUtils::makeDir(_dir.path(), QStringLiteral("datahome"));
            // In the child, XDG_DATA_HOME points at the private folder, so the trash goes under
            // it.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testMoveToTrash"),
                { { QStringLiteral("XDG_DATA_HOME"), home } }));
            return;
        }
        QString error;
        // A missing file cannot be trashed and yields an error text.
        QVERIFY(!FileSystem::moveToTrash(_dir.filePath(QStringLiteral("missing.txt")), &error));
        QVERIFY(!error.isEmpty());

        // The private data home the parent made, never the user's own.
        const QString home = qEnvironmentVariable("XDG_DATA_HOME");
        // Guards that the child really uses the private home before anything is trashed.
        QCOMPARE(QFileInfo(home).fileName(), QStringLiteral("datahome"));
        const QString path = TestUtils::writeFile(home, QStringLiteral("trash-me.txt"), "x");
        error.clear();
        QVERIFY2(FileSystem::moveToTrash(path, &error), qPrintable(error));
        QVERIFY(!QFile::exists(path));
        // The file lands under the data home's Trash/files folder with its own name.
        QVERIFY(QFile::exists(home + QStringLiteral("/Trash/files/trash-me.txt")));
    }
};

// QTEST_GUILESS_MAIN runs the slots with a QCoreApplication; the moc include supplies the
// meta-object of the class declared in this file.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "test_filesystembase.moc"
