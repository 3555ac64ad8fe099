/*
 * Exercises the FileSystem helpers through Qt Test: lock-file name matching, the search for the
 * document a lock file belongs to, byte-wise file comparison, modification times, sizes and
 * inodes, change detection against a remembered size and time, recursive removal, folder
 * permission changes with their restoring guard, and replacing renames. Each slot builds its own
 * files inside a fresh QTemporaryDir, so slots share no state and need no order. Data-driven
 * checks pair a _data slot that adds rows with a slot that reads them through QFETCH, and whole
 * row structs serve as single columns. Failure paths are checked by counting expected log lines
 * with LogCapture.
 */
#include "filesystem/filesystem.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TWC;
using FileSystem::FileLockingInfo;
using FileSystem::FolderPermissions;

namespace {

// Uses lstat so a symbolic link's own mode is read rather than its target's; returns -1 when the
// path cannot be examined, otherwise only the nine permission bits, e.g. a folder of mode 040755
// gives 0755.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return st.st_mode & 0777;
}

// A failing QCOMPARE only returns from this helper, so the calling test goes on after recording
// the failure.
void chmodTo(const QString &path, int mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

// What the file-system says about a file of 5 bytes changed at 1500000000, against what was known.
struct ChangeRow
{
    // Size and time handed to fileChanged and verifyFileUnchanged as what was previously known; 0
    // for the time means unknown.
    qint64 previousSize = 0;
    qint64 previousMtime = 0;
    // Expected results of fileChanged and verifyFileUnchanged respectively.
    bool changed = false;
    bool unchanged = false;
};

// A folder's mode before and after asking for read-write or read-only.
struct PermissionRow
{
    // Mode set with chmod before the call, and the exact mode expected afterwards.
    int before = 0;
    FolderPermissions wanted = FolderPermissions::ReadWrite;
    int after = 0;
    // Whether setFolderPermissions is expected to report that it altered the mode.
    bool changed = false;
};

// A folder's files (a name ending in "/" is a folder), the lock file of an office program and
// the document it is taken to belong to (empty: none).
struct LockTargetRow
{
    // Paths relative to the temporary folder; the target is relative too and is made absolute by
    // the test.
    QStringList entries;
    QString lock;
    QString prefix;
    QString target;
};

} // namespace

// Registering the row structs lets QTest::addColumn and QFETCH carry them as one column value.
Q_DECLARE_METATYPE(LockTargetRow)
Q_DECLARE_METATYPE(ChangeRow)
Q_DECLARE_METATYPE(PermissionRow)

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void testLockFilePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        // The returned prefix is the lock marker found at the start of the last path component.
        QTest::newRow("libreoffice") << "/a/b/.~lock.x.odt#" << ".~lock.";
        QTest::newRow("ms office") << "/a/b/~$x.docx" << "~$";
        // Only the last component counts, so a marker in a folder name gives no match.
        QTest::newRow("prefix in a folder name") << "/a/.~lock.dir/x.odt" << "";
        QTest::newRow("empty") << "" << "";
        // A trailing slash is ignored when taking the last component.
        QTest::newRow("trailing slash") << "/a/~$x.docx/" << "~$";
        // Matching is case-sensitive, so the upper-case marker is not recognised.
        QTest::newRow("other letter case") << "/a/.~LOCK.x.odt#" << "";
    }

    void testLockFilePattern()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), prefix);
    }

    void testOfficeExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        // Only the final suffix matters, so the earlier ".tar" does not hide ".docx".
        QTest::newRow("two dots") << "a.tar.docx" << true;
        QTest::newRow("odp") << "/x/slides.odp" << true;
        // Extension matching is case-sensitive, and a bare word or a trailing dot has no
        // extension.
        QTest::newRow("upper case") << "report.DOCX" << false;
        QTest::newRow("no dot") << "docx" << false;
        QTest::newRow("trailing dot") << "report." << false;
        QTest::newRow("other") << "notes.txt" << false;
    }

    void testOfficeExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), matches);
    }

    void testLockFileTarget()
    {
        QTemporaryDir dir;
        // Both documents and both lock files live in the same folder, so each lock must pick its
        // own document.
        const QString odt = TestUtils::writeFile(dir.path(), QStringLiteral("report.odt"), "doc");
        const QString docx = TestUtils::writeFile(dir.path(), QStringLiteral("report.docx"), "doc");
        const QString odtLock = TestUtils::writeFile(dir.path(), QStringLiteral(".~lock.report.odt#"), "lock");
        const QString docxLock = TestUtils::writeFile(dir.path(), QStringLiteral("~$report.docx"), "lock");

        // Passing the prefix returned by filePathLockFilePatternMatch, the LibreOffice lock name
        // maps to report.odt.
        auto info = FileSystem::lockFileTargetFilePath(odtLock, QStringLiteral(".~lock."));
        QCOMPARE(info.path, odt);
        QCOMPARE(info.type, FileLockingInfo::Type::Locked);
        info = FileSystem::lockFileTargetFilePath(docxLock, QStringLiteral("~$"));
        QCOMPARE(info.path, docx);
        QCOMPARE(info.type, FileLockingInfo::Type::Locked);

        // Once the lock file is gone the same call still names the document but reports it
        // Unlocked, so the lookup works from the lock's name, not from its presence.
        QVERIFY(QFile::remove(odtLock));
        info = FileSystem::lockFileTargetFilePath(odtLock, QStringLiteral(".~lock."));
        QCOMPARE(info.path, odt);
        QCOMPARE(info.type, FileLockingInfo::Type::Unlocked);

        // Only the remaining Microsoft Office lock is listed, as a full path; documents are not.
        QStringList locks = FileSystem::findAllLockFilesInDir(dir.path());
        QCOMPARE(locks, QStringList { docxLock });

        // Three cases with no result: a lock whose document does not exist, an empty prefix, and a
        // lock name without an extension dot.
        for (const auto &[lock, prefix] : { std::pair { dir.filePath(QStringLiteral(".~lock.gone.odt#")), QStringLiteral(".~lock.") },
                 std::pair { docxLock, QString() }, std::pair { dir.filePath(QStringLiteral("~$nodot")), QStringLiteral("~$") } }) {
            info = FileSystem::lockFileTargetFilePath(lock, prefix);
            QVERIFY(info.path.isEmpty());
            QCOMPARE(info.type, FileLockingInfo::Type::Unset);
        }
    }

    // Only the document of exactly the derived name belongs to the lock, never another
    // file whose name merely contains it, nor a lock file.
    void testLockFileTargetNeedsExactName()
    {
        QTemporaryDir dir;
        TestUtils::writeFile(dir.path(), QStringLiteral("old report.odt"), "someone else's");
        TestUtils::writeFile(dir.path(), QStringLiteral("report.odt.backup"), "backup");
        TestUtils::writeFile(dir.path(), QStringLiteral("~$report.odt"), "other lock");
        const QString lock = TestUtils::writeFile(dir.path(), QStringLiteral(".~lock.report.odt#"), "lock");
        const auto info = FileSystem::lockFileTargetFilePath(lock, QStringLiteral(".~lock."));
        // On failure, prints the path that was wrongly found.
        QVERIFY2(info.path.isEmpty(), qPrintable(info.path));
        QCOMPARE(info.type, FileLockingInfo::Type::Unset);
    }

    // Without the file of the exact name, a shortened lock name finds its document only when
    // exactly one file holds it.
    void testLockFileTargetSearch_data()
    {
        QTest::addColumn<LockTargetRow>("row");
        const QString lo = QStringLiteral(".~lock.");
        const QString ms = QStringLiteral("~$");
        // report.odt is chosen even though two other names contain it.
        QTest::newRow("the exact name wins over containing names")
            << LockTargetRow { .entries = { "old report.odt", "report.odt", "report.odt.bak" }, .lock = ".~lock.report.odt#", .prefix = lo, .target = "report.odt" };
        // The lock name lost the document name's first letters; only "quarterly report.docx"
        // contains the rest.
        QTest::newRow("shortened name, one candidate")
            << LockTargetRow { .entries = { "quarterly report.docx", "notes.txt" }, .lock = "~$arterly report.docx", .prefix = ms, .target = "quarterly report.docx" };
        // Both documents contain "report.docx", so the match is ambiguous and nothing is chosen.
        QTest::newRow("shortened name, two candidates")
            << LockTargetRow { .entries = { "quarterly report.docx", "yearly report.docx" }, .lock = "~$report.docx", .prefix = ms, .target = "" };
        QTest::newRow("shortened name, no candidate")
            << LockTargetRow { .entries = { "notes.txt" }, .lock = "~$arterly report.docx", .prefix = ms, .target = "" };
        // The only file containing the name is itself a lock file, so it is skipped.
        QTest::newRow("a lock file is no candidate")
            << LockTargetRow { .entries = { "~$my report.odt" }, .lock = ".~lock.report.odt#", .prefix = lo, .target = "" };
        QTest::newRow("a lock file beside the one candidate")
            << LockTargetRow { .entries = { "~$my report.odt", "my report.odt" }, .lock = ".~lock.report.odt#", .prefix = lo, .target = "my report.odt" };
        // Neither a folder nor a file inside a subfolder is searched.
        QTest::newRow("a folder is no candidate")
            << LockTargetRow { .entries = { "my report.odt/" }, .lock = ".~lock.report.odt#", .prefix = lo, .target = "" };
        QTest::newRow("a file in a subfolder is no candidate")
            << LockTargetRow { .entries = { "sub/my report.odt" }, .lock = ".~lock.report.odt#", .prefix = lo, .target = "" };
    }
    void testLockFileTargetSearch()
    {
        QFETCH(LockTargetRow, row);
        QTemporaryDir dir;
        // Entries ending in "/" become folders; other entries first get their parent folder so
        // "sub/my report.odt" can be written.
        for (const auto &entry : std::as_const(row.entries)) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir(dir.path()).mkpath(entry));
            } else {
                QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(entry)).path()));
                QVERIFY(!TestUtils::writeFile(dir.path(), entry, "doc").isEmpty());
            }
        }
        const QString lock = TestUtils::writeFile(dir.path(), row.lock, "lock");
        // An empty target stays a null string so it compares equal to the empty path of a failed
        // lookup.
        const QString expected = row.target.isEmpty() ? QString() : dir.filePath(row.target);
        auto info = FileSystem::lockFileTargetFilePath(lock, row.prefix);
        QCOMPARE(info.path, expected);
        // A found document is Locked while the lock file exists; no document means Unset.
        QCOMPARE(info.type, expected.isEmpty() ? FileLockingInfo::Type::Unset : FileLockingInfo::Type::Locked);

        // The closed document is found the same way.
        QVERIFY(QFile::remove(lock));
        // After the lock file is removed, the same document is expected with type Unlocked, and
        // still Unset when none was found.
        info = FileSystem::lockFileTargetFilePath(lock, row.prefix);
        QCOMPARE(info.path, expected);
        QCOMPARE(info.type, expected.isEmpty() ? FileLockingInfo::Type::Unset : FileLockingInfo::Type::Unlocked);
    }

    void testFileEquals()
    {
        QTemporaryDir dir;
        const QString e1 = TestUtils::writeFile(dir.path(), QStringLiteral("e1"), "");
        const QString e2 = TestUtils::writeFile(dir.path(), QStringLiteral("e2"), "");
        // Two empty files count as equal.
        QVERIFY(FileSystem::fileEquals(e1, e2));
        QByteArray big(40000, 'x');
        const QString a = TestUtils::writeFile(dir.path(), QStringLiteral("a"), big);
        const QString b = TestUtils::writeFile(dir.path(), QStringLiteral("b"), big);
        QVERIFY(FileSystem::fileEquals(a, b));
        // The third file differs only in its very last byte, so the comparison must read the whole
        // 40000 bytes to tell them apart.
        big[big.size() - 1] = 'y';
        const QString c = TestUtils::writeFile(dir.path(), QStringLiteral("c"), big);
        QVERIFY(!FileSystem::fileEquals(a, c));
        // Files of different sizes are not equal.
        QVERIFY(!FileSystem::fileEquals(a, e1));
        TestUtils::LogCapture log;
        // A file that cannot be opened makes the result false and logs exactly one message.
        QVERIFY(!FileSystem::fileEquals(a, dir.filePath(QStringLiteral("missing"))));
        QCOMPARE(log.count(QStringLiteral("fileEquals: Failed to open ")), 1);
    }

    void testModificationTimes()
    {
        QTemporaryDir dir;
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("f"), "12345");
        const time_t when = 1500000000;
        // Round trip of the modification time through setModTime and getModTime, checked against
        // QFileInfo so the real file time was set.
        QVERIFY(FileSystem::setModTime(file, when));
        QCOMPARE(FileSystem::getModTime(file), when);
        QCOMPARE(QFileInfo(file).lastModified().toSecsSinceEpoch(), qint64(when));
        // "12345" is 5 bytes long.
        QCOMPARE(FileSystem::getSize(file), 5);

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        quint64 inode = 0;
        // getInode must agree with the inode reported by stat.
        QVERIFY(FileSystem::getInode(file, &inode));
        QCOMPARE(inode, quint64(st.st_ino));
        quint64 untouched = 42;
        // On failure getInode returns false and leaves its output at the preset 42.
        QVERIFY(!FileSystem::getInode(dir.filePath(QStringLiteral("missing")), &untouched));
        QCOMPARE(untouched, quint64(42));

        TestUtils::LogCapture log;
        QVERIFY(!FileSystem::setModTime(dir.filePath(QStringLiteral("missing")), when));
        QCOMPARE(log.count(QStringLiteral("Error setting mtime for")), 1);
        // getSize gives 0 for a missing file rather than an error.
        QCOMPARE(FileSystem::getSize(dir.filePath(QStringLiteral("missing"))), 0);
    }

    void testChangeDetection_data()
    {
        QTest::addColumn<ChangeRow>("row");
        // The file is 5 bytes with time 1500000000, so only a row with exactly these values is
        // unchanged.
        QTest::newRow("same") << ChangeRow{.previousSize = 5, .previousMtime = 1500000000, .unchanged = true};
        QTest::newRow("other size") << ChangeRow{.previousSize = 6, .previousMtime = 1500000000, .changed = true};
        QTest::newRow("other time") << ChangeRow{.previousSize = 5, .previousMtime = 1500000001, .changed = true};
        // With the previous time 0, fileChanged still reports a change while verifyFileUnchanged
        // accepts the file because the size 5 matches.
        QTest::newRow("previous time unknown") << ChangeRow{.previousSize = 5, .changed = true, .unchanged = true};
        // With size 4 instead of 5, verifyFileUnchanged fails even with the time unknown.
        QTest::newRow("previous time unknown, other size") << ChangeRow{.previousSize = 4, .changed = true};
    }

    void testChangeDetection()
    {
        QFETCH(ChangeRow, row);
        QTemporaryDir dir;
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("f"), "12345");
        QVERIFY(FileSystem::setModTime(file, 1500000000));
        // The row keeps the time as qint64; it is cast to the time_t the FileSystem calls take.
        QCOMPARE(FileSystem::fileChanged(file, row.previousSize, static_cast<time_t>(row.previousMtime)), row.changed);
        QCOMPARE(FileSystem::verifyFileUnchanged(file, row.previousSize, static_cast<time_t>(row.previousMtime)), row.unchanged);
    }

    void testRemoveRecursivelyKeepsLinkTargets()
    {
        QTemporaryDir dir;
        const QString outside = TestUtils::makeDir(dir.path(), QStringLiteral("outside"));
        const QString precious = TestUtils::writeFile(outside, QStringLiteral("precious.txt"), "keep");
        const QString tree = TestUtils::makeDir(dir.path(), QStringLiteral("tree"));
        TestUtils::writeFile(tree, QStringLiteral("a.txt"), "a");
        TestUtils::writeFile(tree, QStringLiteral("sub/.hidden"), "h");
        // A link to a folder outside the tree and a link to a path that does not exist test that
        // links are removed themselves and never followed.
        QVERIFY(QFile::link(outside, tree + QStringLiteral("/link-to-outside")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), tree + QStringLiteral("/broken-link")));

        QStringList deleted;
        QStringList errors;
        const bool ok = FileSystem::removeRecursively(
            tree, [&](const QString &p, bool isDir) { deleted.append(QDir(tree).relativeFilePath(p) + (isDir ? "/" : "")); }, &errors);
        QVERIFY(ok);
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFileInfo::exists(tree));
        // The link target's content survives, so the link was removed rather than descended into.
        QCOMPARE(TestUtils::readFile(precious), QByteArray("keep"));
        QVERIFY(deleted.contains(QStringLiteral("link-to-outside")));
        QVERIFY(deleted.contains(QStringLiteral("broken-link")));
        // Entries of a folder come before the folder itself, the tree root last.
        QVERIFY(deleted.indexOf(QStringLiteral("sub/.hidden")) < deleted.indexOf(QStringLiteral("sub/")));
        QCOMPARE(deleted.last(), QStringLiteral("./"));
        // Six entries: a.txt, sub/.hidden, sub/, the two links reported as files, and the root.
        QCOMPARE(deleted.size(), 6);
    }

    void testRemoveRecursivelyWithFailure()
    {
        QTemporaryDir dir;
        const QString tree = TestUtils::makeDir(dir.path(), QStringLiteral("tree"));
        TestUtils::writeFile(tree, QStringLiteral("a.txt"), "a");
        const QString stuck = TestUtils::writeFile(tree, QStringLiteral("sub/stuck.txt"), "s");
        TestUtils::writeFile(tree, QStringLiteral("z.txt"), "z");

        QStringList errors;
        QStringList failed;
        // The custom deleter fails only for the stuck file and sets an error text for it.
        auto deleter = [&](const QString &p, QString *error) {
            if (p == stuck) {
                *error = QStringLiteral("in use");
                return false;
            }
            return QFile::remove(p);
        };
        const bool ok = FileSystem::removeRecursively(
            tree, nullptr, &errors, [&](const QString &p, bool) { failed.append(p); }, deleter);
        QVERIFY(!ok);
        // The deleter's text is wrapped into one "Error removing" message with the quoted path.
        QCOMPARE(errors, QStringList { QStringLiteral("Error removing \"%1\": in use").arg(stuck) });
        QCOMPARE(failed, QStringList { stuck });
        QVERIFY(QFileInfo::exists(stuck));
        // Files beside the failing one are still removed, so removal goes on after a failure.
        QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/a.txt")));
        QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/z.txt")));
        // The tree stays because sub still holds the stuck file, and the overall result is false.
        QVERIFY(QFileInfo::exists(tree));
    }

    void testRemoveRecursivelyReadOnlyFolder()
    {
        TWC_SKIP_IF_ROOT();
        QTemporaryDir dir;
        const QString tree = TestUtils::makeDir(dir.path(), QStringLiteral("tree"));
        // The file is written before both folders lose their write bits, since it could not be
        // created afterwards.
        TestUtils::writeFile(tree, QStringLiteral("sub/a.txt"), "a");
        chmodTo(tree + QStringLiteral("/sub"), 0555);
        chmodTo(tree, 0555);
        QVERIFY(FileSystem::removeRecursively(tree));
        QVERIFY(!QFileInfo::exists(tree));
        // The folder holding the tree keeps its owner write bit.
        QCOMPARE(modeOf(dir.path()) & 0200, 0200);
    }

    void testFolderPermissions_data()
    {
        QTest::addColumn<PermissionRow>("row");
        // ReadWrite from 0777 drops the others' write bit, giving 0775.
        QTest::newRow("rw from 0777") << PermissionRow{.before = 0777, .after = 0775, .changed = true};
        // A mode that already fits is left alone and not reported as changed.
        QTest::newRow("rw from 0755") << PermissionRow{.before = 0755, .after = 0755};
        QTest::newRow("rw from 0555") << PermissionRow{.before = 0555, .after = 0755, .changed = true};
        // Group write is kept while owner write is added: 0575 becomes 0775.
        QTest::newRow("rw keeps group write") << PermissionRow{.before = 0575, .after = 0775, .changed = true};
        // ReadOnly clears every write bit: 0777 becomes 0555.
        QTest::newRow("ro from 0777")
            << PermissionRow{.before = 0777, .wanted = FolderPermissions::ReadOnly, .after = 0555, .changed = true};
        QTest::newRow("ro from 0555")
            << PermissionRow{.before = 0555, .wanted = FolderPermissions::ReadOnly, .after = 0555};
    }

    void testFolderPermissions()
    {
        QFETCH(PermissionRow, row);
        QTemporaryDir dir;
        const QString folder = TestUtils::makeDir(dir.path(), QStringLiteral("f"));
        chmodTo(folder, row.before);
        // Starting with the opposite of the expected value makes the test pass only if
        // setFolderPermissions writes the flag in both cases.
        bool reported = !row.changed; // must be written
        QVERIFY(FileSystem::setFolderPermissions(folder, row.wanted, &reported));
        QCOMPARE(modeOf(folder), row.after);
        QCOMPARE(reported, row.changed);
        // isFolderReadOnly takes a std::string and must agree with whether the owner write bit is
        // clear.
        QCOMPARE(FileSystem::isFolderReadOnly(folder.toStdString()), (row.after & 0200) == 0);
        // Puts the folder back to 0755 before the temporary folder is removed.
        chmodTo(folder, 0755);
    }

    void testFolderPermissionsErrors()
    {
        TestUtils::LogCapture log;
        bool changed = true;
        // A missing folder makes the call return false, clears the flag and logs one message.
        QVERIFY(!FileSystem::setFolderPermissions(QStringLiteral("/nonexistent/folder"), FolderPermissions::ReadWrite, &changed));
        QVERIFY(!changed);
        QCOMPARE(log.count(QStringLiteral("exception when modifying folder permissions")), 1);
        // A missing folder is not reported as read-only.
        QVERIFY(!FileSystem::isFolderReadOnly("/nonexistent/folder"));
    }

    void testPermissionsRestore()
    {
        QTemporaryDir dir;
        const QString folder = TestUtils::makeDir(dir.path(), QStringLiteral("f"));
        chmodTo(folder, 0555);
        {
            // While the guard lives, a 0555 folder is raised to 0755; leaving the scope restores
            // 0555.
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
            QCOMPARE(modeOf(folder), 0755);
        }
        QCOMPARE(modeOf(folder), 0555);

        chmodTo(folder, 0775);
        {
            // An already writable 0775 folder is left unchanged by the guard and after it.
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
            QCOMPARE(modeOf(folder), 0775);
        }
        QCOMPARE(modeOf(folder), 0775);
    }

    void testRenameReplace()
    {
        QTemporaryDir dir;
        const QString from = TestUtils::writeFile(dir.path(), QStringLiteral("tmp"), "new");
        const QString to = TestUtils::writeFile(dir.path(), QStringLiteral("final"), "old");
        QString error;
        // The existing target's content is replaced by the source's, and the source name
        // disappears.
        QVERIFY(FileSystem::uncheckedRenameReplace(from, to, &error));
        QCOMPARE(TestUtils::readFile(to), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(from));

        const QString free = dir.filePath(QStringLiteral("free"));
        // Renaming onto a name that does not exist also succeeds.
        QVERIFY(FileSystem::uncheckedRenameReplace(to, free, &error));
        QCOMPARE(TestUtils::readFile(free), QByteArray("new"));

        // A rename that cannot happen leaves the target as it was.
        TestUtils::LogCapture log;
        // A missing source makes the call return false, fill the error text and log once, while
        // the target keeps "new".
        QVERIFY(!FileSystem::uncheckedRenameReplace(dir.filePath(QStringLiteral("missing")), free, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(TestUtils::readFile(free), QByteArray("new"));
        QCOMPARE(log.count(QStringLiteral("Renaming temp file to final failed: ")), 1);
    }
};

// Runs every private slot without a GUI application; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "test_filesystem.moc"
