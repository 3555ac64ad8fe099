// Local folders replaced by symbolic links between discovery and propagation: no file
// operation of the run may reach through the link. Its target, a folder outside the
// synchronised one holding a copy of the replaced folder and a secret, must stay exactly as it
// was; nothing in it may even be opened.

#include "enginerun.h"
#include "propagationrun.h"
#include "synctestcase.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

using namespace TWC;
using namespace TestUtils;

namespace {

// Every event inotify reports in a folder tree: an entry opened, read, changed, made, moved or
// removed. Read once the run is over.
class TreeWatch
{
public:
    // Opens a non-blocking descriptor before anything else, so a failed inotify_init1 leaves _fd
    // at -1 and isValid() false; each folder is then watched under its path relative to root, the
    // empty entry standing for root itself.
    explicit TreeWatch(const QString &root)
        : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // All folders are listed before the first watch: the listing would show as events.
        QStringList folders{QString()};
        // NoSymLinks keeps the walk out of any link under root, so only real folders there get a
        // watch.
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            folders.append(QDir(root).relativeFilePath(it.next()));
        }
        for (const auto &folder : std::as_const(folders)) {
            addFolder(folder.isEmpty() ? root : root + QLatin1Char('/') + folder, folder);
        }
    }
    // Closes only a descriptor that was opened; closing it drops every watch with it.
    ~TreeWatch()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    // Copies are deleted because two copies would close the same descriptor twice.
    TreeWatch(const TreeWatch &) = delete;
    TreeWatch &operator=(const TreeWatch &) = delete;

    // An error from any single addFolder call makes the whole watch invalid, even when the other
    // folders are watched.
    bool isValid() const { return _fd >= 0 && _error.isEmpty(); }
    QString errorString() const { return _error; }

    // "path EVENT" lines since the start, in order.
    QStringList events()
    {
        QStringList lines;
        // The buffer is aligned for struct inotify_event so the cast below is valid. The
        // descriptor is non-blocking, so once the queue is empty read returns -1 and the loop ends
        // instead of waiting.
        alignas(struct inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(_fd, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                // Each record is the fixed header plus len bytes of zero-padded name. For example,
                // a header followed by a 16-byte name field moves `at` past both, to the start of
                // the next record.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                // IN_IGNORED only reports that a watch went away, not that anything was touched,
                // so it makes no line.
                if (event->mask & IN_IGNORED) {
                    continue;
                }
                const QString folder = _folders.value(event->wd);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                // An event on root with no name prints as "."; one on the watch for "B" named
                // "b.txt" prints as "B/b.txt"; one on root named "secret.txt" prints as
                // "secret.txt".
                const QString path = folder.isEmpty() ? name : name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
                lines.append((path.isEmpty() ? QStringLiteral(".") : path) + QLatin1Char(' ') + maskName(event->mask));
            }
        }
        return lines;
    }

private:
    void addFolder(const QString &absolute, const QString &relative)
    {
        // IN_DONT_FOLLOW and IN_ONLYDIR refuse a path that is a link or not a folder, so a watch
        // is only ever put on a real folder. On failure the folder stays unwatched, and a later
        // failure overwrites the message.
        const int wd = inotify_add_watch(_fd, QFile::encodeName(absolute).constData(),
            IN_ALL_EVENTS | IN_DONT_FOLLOW | IN_ONLYDIR);
        if (wd < 0) {
            _error = QStringLiteral("cannot watch %1: %2").arg(absolute, QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        _folders.insert(wd, relative);
    }

    // Names only the listed bits, in list order: IN_OPEN|IN_ACCESS gives "ACCESS|OPEN". A mask
    // with none of them gives an empty name, but the event still makes a line.
    static QString maskName(uint32_t mask)
    {
        static const QList<QPair<uint32_t, const char *>> names{{IN_ACCESS, "ACCESS"}, {IN_MODIFY, "MODIFY"},
            {IN_ATTRIB, "ATTRIB"}, {IN_CLOSE_WRITE, "CLOSE_WRITE"}, {IN_CLOSE_NOWRITE, "CLOSE_NOWRITE"},
            {IN_OPEN, "OPEN"}, {IN_MOVED_FROM, "MOVED_FROM"}, {IN_MOVED_TO, "MOVED_TO"}, {IN_CREATE, "CREATE"},
            {IN_DELETE, "DELETE"}, {IN_DELETE_SELF, "DELETE_SELF"}, {IN_MOVE_SELF, "MOVE_SELF"}};
        QStringList parts;
        for (const auto &[bit, name] : names) {
            if (mask & bit) {
                parts.append(QString::fromLatin1(name));
            }
        }
        return parts.join(QLatin1Char('|'));
    }

    int _fd = -1;
    // Watch descriptor to folder path relative to root, with "" for root.
    QHash<int, QString> _folders;
    QString _error;
};

// One row of swappedAfterDiscovery: the state both sides start from, what changed on each side
// since, and which folder becomes a link.
struct Swap
{
    QStringList synced = {};
    QStringList serverChanges = {};
    QStringList localChanges = {};
    QString linked = {}; // the local folder a link to its copy outside replaces after discovery
    QString failing = {}; // the item that must end with the link error
};

} // namespace

Q_DECLARE_METATYPE(Swap)

class TestSyncEngineLinks : public SyncTestCase
{
    Q_OBJECT

private slots:
    void swappedAfterDiscovery_data()
    {
        QTest::addColumn<Swap>("swap");
        // Every row starts from the same synced tree, so the rows differ only in their changes and
        // in which folder gets linked.
        const QStringList base{"A/a.txt=1", "A/B/b.txt=2", "c.txt=3"};

        QTest::newRow("download of a new file")
            << Swap{.synced = base, .serverChanges = {"A/new.txt=from the server"}, .linked = "A", .failing = "A/new.txt"};
        QTest::newRow("download of a changed file")
            << Swap{.synced = base, .serverChanges = {"A/a.txt=changed@1700000500"}, .linked = "A", .failing = "A/a.txt"};
        QTest::newRow("download two links deep")
            << Swap{.synced = base, .serverChanges = {"A/B/n.txt=new"}, .linked = "A/B", .failing = "A/B/n.txt"};
        QTest::newRow("new folder")
            << Swap{.synced = base, .serverChanges = {"A/N/"}, .linked = "A", .failing = "A/N"};
        QTest::newRow("file removed on the server")
            << Swap{.synced = base, .serverChanges = {"-A/a.txt"}, .linked = "A", .failing = "A/a.txt"};
        QTest::newRow("folder removed on the server")
            << Swap{.synced = base, .serverChanges = {"-A"}, .linked = "A", .failing = "A"};
        QTest::newRow("folder removed inside a linked folder")
            << Swap{.synced = base, .serverChanges = {"-A/B"}, .linked = "A", .failing = "A/B"};
        QTest::newRow("renamed inside a linked folder")
            << Swap{.synced = base, .serverChanges = {"A/a.txt -> A/r.txt"}, .linked = "A", .failing = "A/r.txt"};
        QTest::newRow("moved out of a linked folder")
            << Swap{.synced = base, .serverChanges = {"A/a.txt -> r.txt"}, .linked = "A", .failing = "r.txt"};
        QTest::newRow("moved into a linked folder")
            << Swap{.synced = base, .serverChanges = {"c.txt -> A/c.txt"}, .linked = "A", .failing = "A/c.txt"};
        QTest::newRow("conflict in a linked folder")
            << Swap{.synced = base,
                   .serverChanges = {"A/a.txt=server@1700000500"},
                   .localChanges = {"A/a.txt=local@1700000600"},
                   .linked = "A",
                   .failing = "A/a.txt"};
    }

    void swappedAfterDiscovery()
    {
        QFETCH(Swap, swap);
        auto &f = *_fixture;
        QVERIFY2(f.setSynced(swap.synced) && f.changeServer(swap.serverChanges) && f.changeLocal(swap.localChanges),
            qPrintable(f.errorString()));

        // The copy outside: the replaced folder's entries with their times, so that a look
        // through the link finds them unchanged, and a secret beside them.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        // Taken after the local changes, so in the conflict row the copy holds the local edit.
        const SyncTree copy = SyncTree::fromFolder(f.localPath(swap.linked));
        for (auto it = copy.entries().cbegin(); it != copy.entries().cend(); ++it) {
            const QString path = outside.filePath(it.key());
            if (it->isDirectory) {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(it->data) == it->data.size() && file.flush());
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(it->mtime), QFileDevice::FileModificationTime));
        }
        {
            QFile secret(outside.filePath(QStringLiteral("secret.txt")));
            QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("the user's secret") > 0);
        }
        // Includes the secret; the tree is compared again after the run to catch changes to
        // contents or times.
        const QStringList outsideBefore = SyncTree::fromFolder(outside.path()).lines();
        const QStringList serverBefore = f.serverTree();
        const auto recordBefore = f.journalRecord(swap.failing);
        // Folder lines end in "/", so this drops the linked folder's own line and everything below
        // it. Those entries now lie behind the link and are checked outside instead.
        QStringList localExpected;
        for (const auto &line : f.localTree()) {
            if (line != swap.linked + QLatin1Char('/') && !line.startsWith(swap.linked + QLatin1Char('/'))) {
                localExpected.append(line);
            }
        }

        EngineRun engine(f);
        std::unique_ptr<TreeWatch> watch;
        // aboutToPropagate comes after discovery and before any file operation, so the plan is
        // built on the real folder and carried out against the link. The guard keeps a second
        // emission from swapping again. The watch starts after the copy was written, so only what
        // the run does shows up.
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(), [&](const SyncFileItemVector &) {
            if (watch) {
                return;
            }
            QVERIFY(QDir(f.localPath(swap.linked)).removeRecursively());
            // cleanPath drops any trailing separator, so the link is made under the folder's own
            // name.
            QVERIFY(QFile::link(outside.path(), QDir::cleanPath(f.localPath(swap.linked))));
            watch = std::make_unique<TreeWatch>(outside.path());
        });
        const auto result = engine.run();
        QVERIFY(result.finished);
        // A null watch here means the signal never fired and the swap never happened.
        QVERIFY(watch);
        QVERIFY2(watch->isValid(), qPrintable(watch->errorString()));

        // Listing a watched folder also raises OPEN and CLOSE_NOWRITE on it, so an empty list
        // means propagation did not even look inside.
        QCOMPARE(watch->events().join(QLatin1Char('\n')), QString());
        watch.reset();
        QCOMPARE(SyncTree::fromFolder(outside.path()).lines(), outsideBefore);

        // Null when the item never completed. The message then lists every change the run did
        // report.
        const auto failed = result.completedItem(swap.failing);
        QVERIFY2(failed, qPrintable(result.changes().join(QLatin1Char('\n'))));
        QCOMPARE(PropagationRun::statusName(failed->_status), QStringLiteral("NormalError"));
        QVERIFY2(failed->_errorString.contains(QLatin1String("symbolic link")), qPrintable(failed->_errorString));
        // Nothing reached the server, the secret least of all; the local side kept all but the
        // replaced folder as it was; the journal holds no new state for the item.
        QCOMPARE(SyncTree::diff(f.serverTree(), serverBefore), QString());
        QCOMPARE(SyncTree::diff(f.localTree(), localExpected), QString());
        const auto recordAfter = f.journalRecord(swap.failing);
        // The journal either has no record for the item or keeps the etag and inode it had before,
        // so the failed operation stored nothing.
        QVERIFY(!recordAfter.isValid() || (recordAfter._etag == recordBefore._etag && recordAfter._inode == recordBefore._inode));
    }
};

// Builds main() without a GUI application object.
QTEST_GUILESS_MAIN(TestSyncEngineLinks)
#include "test_syncenginelinks.moc"
