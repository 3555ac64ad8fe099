/*
 * Checks the local directory reader (open, read entries, close), the single-path stat and c_utimes
 * against real temporary trees. readAll drives the reader to its end, collecting entries by name
 * and failing on a duplicate name or on an error reported through errno after the last read or by
 * the close call. Tests create files, links, fifos, sockets, a non-UTF-8 name and
 * permission-restricted folders, then compare the reader's type, inode, size and modification time
 * with lstat. MarkingVfs records what the reader hands to statTypeVirtualFile and turns
 * .placeholder files into virtual files, showing when the hook is called and that its answer is
 * kept.
 */
#include "testfiles.h"
#include "vfs.h"
#include "vio/c_time.h"
#include "vio/tundro_vio_local.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TWC;

namespace {

using Entries = QMap<QByteArray, tundro_file_stat_t>;

// Reads a whole directory; fails the test on a read error.
bool readAll(const QString &dir, Entries &out, Vfs *vfs = nullptr, bool checkPermissions = false)
{
    // A null handle means failure with errno set; the tests expect ENOENT, ENOTDIR or EACCES.
    auto *handle = tundro_vio_local_opendir(dir);
    if (!handle) {
        return false;
    }
    // A null entry ends the loop, both at the normal end and on an error; vfs and checkPermissions
    // go to every entry.
    while (auto entry = tundro_vio_local_readdir(handle, vfs, checkPermissions)) {
        // Every name must appear once; on a duplicate the handle is still closed before returning.
        if (out.contains(entry->path)) {
            qWarning() << "listed twice:" << entry->path;
            tundro_vio_local_closedir(handle);
            return false;
        }
        out.insert(entry->path, *entry);
    }
    // Read before closedir, which could overwrite it; readdir sets errno to 0 at a clean end, so a
    // non-zero value means the listing stopped on an error.
    const int readErrno = errno;
    const int rc = tundro_vio_local_closedir(handle);
    return readErrno == 0 && rc == 0;
}

// lstat reports a link itself rather than its target, like the reader does; on failure the zeroed
// struct is returned.
struct stat lstatOf(const QString &path)
{
    struct stat sb {};
    ::lstat(QFile::encodeName(path).constData(), &sb);
    return sb;
}

// Marks names with a placeholder ending, and remembers what the reader handed over.
class MarkingVfs : public VfsOff
{
public:
    QMutex mutex;
    QList<QByteArray> directories;
    QList<ItemType> typesSeen;

    // Records the directory path passed as statData and the type the examination found; only
    // regular files ending in .placeholder become virtual files with a true result, everything
    // else comes back false and unchanged.
    bool statTypeVirtualFile(tundro_file_stat_s *stat, void *statData) override
    {
        QMutexLocker lock(&mutex);
        directories.append(*static_cast<QByteArray *>(statData));
        typesSeen.append(stat->type);
        if (stat->type == ItemTypeFile && stat->path.endsWith(".placeholder")) {
            stat->type = ItemTypeVirtualFile;
            return true;
        }
        return false;
    }
};

} // namespace

class TestLocalReader : public QObject
{
    Q_OBJECT

private slots:
    void testEmptyDirectory()
    {
        QTemporaryDir dir;
        auto *handle = tundro_vio_local_opendir(dir.path());
        QVERIFY(handle);
        // The handle keeps the directory path in the local 8-bit encoding.
        QCOMPARE(handle->path, QFile::encodeName(dir.path()));
        // A stale errno from earlier calls must not read as a failure.
        errno = EIO;
        QVERIFY(!tundro_vio_local_readdir(handle, nullptr, false));
        // Reaching the end resets errno to 0.
        QCOMPARE(errno, 0);
        QCOMPARE(tundro_vio_local_closedir(handle), 0);
    }

    void testOpenFailures_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("expectedErrno");
        QTest::newRow("missing") << QStringLiteral("nothing-here") << ENOENT;
        QTest::newRow("a file") << QStringLiteral("file") << ENOTDIR;
    }

    void testOpenFailures()
    {
        QFETCH(QString, relative);
        QFETCH(int, expectedErrno);
        QTemporaryDir dir;
        TestUtils::writeFile(dir.path(), QStringLiteral("file"), "x");
        // Cleared so the comparison sees only what opendir set.
        errno = 0;
        QVERIFY(!tundro_vio_local_opendir(dir.filePath(relative)));
        QCOMPARE(errno, expectedErrno);
    }

    void testEntryKinds()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        TestUtils::writeFile(root, QStringLiteral("file.txt"), "hello world");
        TestUtils::writeFile(root, QStringLiteral("empty"), QByteArray());
        TestUtils::makeDir(root, QStringLiteral("sub"));
        TestUtils::writeFile(root, QStringLiteral("sub/inner"), "not listed");
        QVERIFY(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/link-to-dir")));
        QVERIFY(QFile::link(root + QStringLiteral("/file.txt"), root + QStringLiteral("/link-to-file")));
        QVERIFY(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0644), 0);

        // Binding leaves a socket file in the folder, and it stays after the descriptor is closed.
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(root + QStringLiteral("/socket"));
        // sun_path has a fixed size; a longer temporary path would not fit.
        QVERIFY(socketPath.size() < qsizetype(sizeof(addr.sun_path)));
        qstrcpy(addr.sun_path, socketPath.constData());
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ::close(sock);

        // Names are not required to be UTF-8; such a name still comes through.
        const QByteArray latin1Name = QByteArray("caf\xe9.txt");
        const QByteArray latin1Path = QFile::encodeName(root) + '/' + latin1Name;
        const int fd = ::open(latin1Path.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        // Qt's own clean-up cannot name this file; remove it by its bytes.
        auto removeRaw = qScopeGuard([&] { ::unlink(latin1Path.constData()); });
        QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
        ::close(fd);

        Entries entries;
        QVERIFY(readAll(root, entries));

        // Links of every kind, the fifo and the socket are all reported as ItemTypeSoftLink; only
        // regular files and directories get their own types.
        const QMap<QByteArray, ItemType> expected{
            {"file.txt", ItemTypeFile},
            {"empty", ItemTypeFile},
            {"sub", ItemTypeDirectory},
            {"link-to-dir", ItemTypeSoftLink},
            {"link-to-file", ItemTypeSoftLink},
            {"dangling", ItemTypeSoftLink},
            {"fifo", ItemTypeSoftLink},
            {"socket", ItemTypeSoftLink},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(entries.contains(it.key()), it.key().constData());
            const auto &e = entries[it.key()];
            QCOMPARE(e.type, it.value());
            // lstat values of the entry itself, so for a link the inode, size and time are the
            // link's, not the target's.
            const auto sb = lstatOf(root + QLatin1Char('/') + QString::fromUtf8(it.key()));
            QCOMPARE(e.inode, quint64(sb.st_ino));
            QCOMPARE(e.size, qint64(sb.st_size));
            QCOMPARE(e.modtime, qint64(sb.st_mtim.tv_sec));
            // With checkPermissions off, worldWritable stays false even where the mode would allow
            // it.
            QVERIFY(e.undecodedName.isEmpty());
            QVERIFY(!e.worldWritable);
        }
        // 11 is the length of "hello world".
        QCOMPARE(entries["file.txt"].size, qint64(11));
        QVERIFY(!entries.contains("."));
        QVERIFY(!entries.contains(".."));
        // The listing is one level deep; the file inside sub is not returned.
        QVERIFY(!entries.contains("inner"));

        // The invalid byte arrives unchanged, for discovery to report; a replacement character
        // would name another file.
        QCOMPARE(entries.size(), expected.size() + 1);
        const QByteArray raw("caf\xe9.txt");
        QVERIFY2(entries.contains(raw), qPrintable(entries.keys().join(' ')));
        QCOMPARE(entries[raw].type, ItemTypeFile);
        QCOMPARE(entries[raw].size, qint64(3));
        // Even this name leaves undecodedName empty.
        QVERIFY(entries[raw].undecodedName.isEmpty());

        // The fields the reader does not own stay at their defaults.
        const auto &f = entries["file.txt"];
        QVERIFY(f.remotePerm.isNull());
        QVERIFY(f.etag.isEmpty() && f.fileId.isEmpty() && f.renamePath.isEmpty() && f.checksumHeader.isEmpty());
        QVERIFY(!f.isHidden && !f.childModified && !f.hasIgnoredFiles && !f.isE2eEncrypted && !f.isMetadataMissing);
        QCOMPARE(f.instruction, 0);
        QCOMPARE(f.errorStatus, 0);
    }

    // A device is no more synced than a link, and reported as one so that discovery says so.
    void testDevice()
    {
        tundro_file_stat_t entry;
        // stat returns 0 on success and fills the entry.
        QCOMPARE(tundro_vio_local_stat(QStringLiteral("/dev/null"), &entry, false), 0);
        QCOMPARE(entry.type, ItemTypeSoftLink);
    }

    void testStat()
    {
        QTemporaryDir dir;
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("f"), "12345");
        // Whole seconds set by c_utimes come back unchanged as modtime.
        QCOMPARE(c_utimes(file, 1700000000), 0);

        tundro_file_stat_t entry;
        QCOMPARE(tundro_vio_local_stat(file, &entry, false), 0);
        QCOMPARE(entry.type, ItemTypeFile);
        QCOMPARE(entry.size, qint64(5));
        QCOMPARE(entry.modtime, qint64(1700000000));
        QCOMPARE(entry.inode, quint64(lstatOf(file).st_ino));
        // stat does not fill path; only entries from readdir carry a name.
        QVERIFY(entry.path.isEmpty());

        // Preset values show that a failing stat returns -1 with errno and leaves the entry as it
        // was.
        tundro_file_stat_t untouched;
        untouched.size = 77;
        untouched.type = ItemTypeDirectory;
        errno = 0;
        QCOMPARE(tundro_vio_local_stat(dir.filePath(QStringLiteral("missing")), &untouched, true), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(untouched.size, qint64(77));
        QCOMPARE(untouched.type, ItemTypeDirectory);

        tundro_file_stat_t dirEntry;
        QCOMPARE(tundro_vio_local_stat(dir.path(), &dirEntry, false), 0);
        QCOMPARE(dirEntry.type, ItemTypeDirectory);
    }

    void testWorldWritable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("checkPermissions");
        QTest::addColumn<bool>("expected");
        // worldWritable is set only when checkPermissions is on and the others' write bit 0002 is
        // present: 0666 and 0602 yes, 0644 no; readdir and stat must agree.
        QTest::newRow("0666 unchecked") << 0666 << false << false;
        QTest::newRow("0666 checked") << 0666 << true << true;
        QTest::newRow("0644 checked") << 0644 << true << false;
        QTest::newRow("0602 checked") << 0602 << true << true;
    }

    void testWorldWritable()
    {
        QFETCH(int, mode);
        QFETCH(bool, checkPermissions);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("f"), "x");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);

        Entries entries;
        QVERIFY(readAll(dir.path(), entries, nullptr, checkPermissions));
        QCOMPARE(bool(entries["f"].worldWritable), expected);

        tundro_file_stat_t single;
        QCOMPARE(tundro_vio_local_stat(file, &single, checkPermissions), 0);
        QCOMPARE(bool(single.worldWritable), expected);
    }

    void testUnreadable()
    {
        // Root bypasses these permission bits.
        TWC_SKIP_IF_ROOT();
        QTemporaryDir dir;
        const QString locked = TestUtils::makeDir(dir.path(), QStringLiteral("locked"));
        TestUtils::writeFile(locked, QStringLiteral("a"), "x");
        const QString listOnly = TestUtils::makeDir(dir.path(), QStringLiteral("listonly"));
        TestUtils::writeFile(listOnly, QStringLiteral("b"), "12345");
        TestUtils::makeDir(listOnly, QStringLiteral("c"));
        // Mode 0 makes opening the folder fail with EACCES.
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        // Readable but not searchable: names can be listed, the entries not examined.
        QCOMPARE(::chmod(QFile::encodeName(listOnly).constData(), 0400), 0);
        auto restore = qScopeGuard([&] {
            ::chmod(QFile::encodeName(locked).constData(), 0700);
            ::chmod(QFile::encodeName(listOnly).constData(), 0700);
        });

        errno = 0;
        QVERIFY(!tundro_vio_local_opendir(locked));
        QCOMPARE(errno, EACCES);

        MarkingVfs vfs;
        Entries entries;
        // Names in the list-only folder are read, but examining them fails, so both become
        // ItemTypeSkip with size, time and inode 0, and readAll still succeeds.
        QVERIFY(readAll(listOnly, entries, &vfs));
        QCOMPARE(entries.size(), 2);
        for (const auto &e : std::as_const(entries)) {
            QCOMPARE(e.type, ItemTypeSkip);
            QCOMPARE(e.size, qint64(0));
            QCOMPARE(e.modtime, qint64(0));
            QCOMPARE(e.inode, quint64(0));
        }
        // The virtual-file object is asked even about entries it cannot use.
        QCOMPARE(vfs.typesSeen.size(), 2);

        // The reader's own view of its parent is unaffected.
        Entries top;
        QVERIFY(readAll(dir.path(), top));
        // The locked folder is still examined from its parent and reported as a directory.
        QCOMPARE(top["locked"].type, ItemTypeDirectory);
    }

    void testVirtualFileHook()
    {
        QTemporaryDir dir;
        TestUtils::writeFile(dir.path(), QStringLiteral("doc.txt.placeholder"), "x");
        TestUtils::writeFile(dir.path(), QStringLiteral("doc2.txt"), "x");
        TestUtils::makeDir(dir.path(), QStringLiteral("folder.placeholder"));

        MarkingVfs vfs;
        Entries entries;
        QVERIFY(readAll(dir.path(), entries, &vfs));
        QCOMPARE(entries["doc.txt.placeholder"].type, ItemTypeVirtualFile);
        QCOMPARE(entries["doc2.txt"].type, ItemTypeFile);
        // The folder keeps its type despite the suffix, because the hook converts only regular
        // files.
        QCOMPARE(entries["folder.placeholder"].type, ItemTypeDirectory);
        // It is handed the entry after the examination, and the directory's own path.
        QCOMPARE(vfs.typesSeen.size(), 3);
        QVERIFY(!vfs.typesSeen.contains(ItemTypeSkip));
        // statData is the encoded path of the folder being read, the same for all three entries.
        QCOMPARE(vfs.directories, QList<QByteArray>(3, QFile::encodeName(dir.path())));

        // With placeholders off, the types are those of the examination.
        VfsOff off;
        Entries plain;
        QVERIFY(readAll(dir.path(), plain, &off));
        QCOMPARE(plain["doc.txt.placeholder"].type, ItemTypeFile);
        QCOMPARE(plain["folder.placeholder"].type, ItemTypeDirectory);
    }

    void testUtimes()
    {
        QTemporaryDir dir;
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("f"), "x");
        // c_utimes sets both access and modification time to whole seconds with zero nanoseconds.
        QCOMPARE(c_utimes(file, 0), 0);
        auto sb = lstatOf(file);
        QCOMPARE(qint64(sb.st_mtim.tv_sec), qint64(0));
        QCOMPARE(qint64(sb.st_atim.tv_sec), qint64(0));
        QCOMPARE(qint64(sb.st_mtim.tv_nsec), qint64(0));

        QCOMPARE(c_utimes(file, 1234567890), 0);
        sb = lstatOf(file);
        QCOMPARE(qint64(sb.st_mtim.tv_sec), qint64(1234567890));
        QCOMPARE(qint64(sb.st_atim.tv_sec), qint64(1234567890));

        errno = 0;
        // A missing path gives -1 with ENOENT.
        QCOMPARE(c_utimes(dir.filePath(QStringLiteral("missing")), 0), -1);
        QCOMPARE(errno, ENOENT);
    }
};

// QTEST_GUILESS_MAIN runs the slots with a QCoreApplication; the moc include supplies the
// meta-object of the class declared in this file.
QTEST_GUILESS_MAIN(TestLocalReader)
#include "test_localreader.moc"
