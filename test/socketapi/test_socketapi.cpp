// The socket's protocol, its connections and pushed lines, and the status queries and pushes,
// against the socket API of an in-process folder registry with real local-socket clients.

#include "folderfixture.h"
#include "socketclient.h"

#include "accounts/accountmanager.h"
#include "engine/syncfilestatustracker.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TWC;

namespace {
// Every VERSION request is answered with exactly this line, whatever its case or argument; since
// the socket answers in order, the tests also send VERSION after pushed lines and use this answer
// as the end marker for takeUntil.
const QString versionLine = QStringLiteral("VERSION:33.0.7stable (build 42945):1.1");

// One row of protocol_data: the bytes a client writes and the lines it must receive, compared as a
// whole list by protocol().
struct ProtocolRow
{
    QByteArray written {}; // what the client writes, possibly in pieces separated by "|split|"
    QStringList answers {}; // the lines it receives, in order
};

// One row of fileData_data: the path is built from the alias's folder root plus `path`, and the
// remaining fields are what SocketApi::FileData::forPath must report for it.
struct FileDataRow
{
    QString folder {}; // the alias whose folder the path is relative to; empty: absolute path
    QString path {};
    // Empty means forPath must find no folder and report a null folder pointer.
    QString expectedFolder {};
    QString folderRelative {};
    // The server-relative path expected, with a leading "/"; empty for a path outside every
    // folder.
    QString server {};
};

// The text of a directory path whose hash puts both its filter bits where `other`'s are.
QString collidingDirectory(const QString &parent, const QString &other)
{
    // Both hashes are taken of a path with "/x" appended, the same shape as the file path
    // statusPushCollision asks about.
    const uint target = SocketListener::directoryHash(other + QStringLiteral("/x"));
    // Two 10-bit fields, bits 0 to 9 and bits 16 to 25, each 0 to 1023; for example h = 0x00050003
    // gives {3, 5}.
    const auto bits = [](uint h) { return std::pair { h & 0x3FF, (h >> 16) & 0x3FF }; };
    // A candidate matches with a chance of about 2 in 1,048,576, so one is found long before the
    // 50 million limit; if none is, the empty result fails the test's QVERIFY.
    for (int i = 0; i < 50000000; ++i) {
        const QString candidate = parent + QStringLiteral("/d") + QString::number(i);
        // The directory being collided with is never returned as its own collision.
        if (candidate == other) {
            continue;
        }
        const uint h = SocketListener::directoryHash(candidate + QStringLiteral("/x"));
        const auto a = bits(h);
        const auto b = bits(target);
        // Either order counts, because a filter that only holds set bits cannot tell which hash
        // set which: a candidate with {5, 3} collides with a target of {3, 5}.
        if ((a.first == b.first && a.second == b.second) || (a.first == b.second && a.second == b.first)) {
            return candidate;
        }
    }
    // No collision within the limit.
    return {};
}
} // namespace
// Registering the row types lets QTest::addColumn store them and QFETCH read them back.
Q_DECLARE_METATYPE(ProtocolRow)
Q_DECLARE_METATYPE(FileDataRow)

class TestSocketApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

    // A registry with the folders "A" (server root) and "B" (server folder "/Docs"), connected,
    // with runs switched off so that nothing changes the statuses behind the test's back.
    struct Setup
    {
        FolderFixture::Fixture f;
        // Pointers into the registry, which owns the folders; they stay valid for as long as the
        // Setup lives.
        Folder *a = nullptr;
        Folder *b = nullptr;

        Setup()
        {
            f.connect();
            f.folderMan->setSyncEnabled(false);
            a = f.addFolder(QStringLiteral("A"));
            b = f.addFolder(QStringLiteral("B"), QStringLiteral("/Docs"));
        }
        // The socket API belongs to the folder manager, so each Setup has a fresh one with its own
        // clients.
        SocketApi *api() const { return f.folderMan->socketApi(); }
        QString path() const { return api()->socketPath(); }
        // The root as the socket reports it in REGISTER_PATH and STATUS lines; the tests build
        // request paths from it so that answers can be compared as plain strings.
        QString root(Folder *folder) const { return folder->cleanPath(); }
    };

private slots:
    void initTestCase() { _noKeychain = std::make_unique<AccountFixture::NoKeychain>(); }
    // Runs after every test function and every data row, so accounts added by one Setup never
    // reach the next.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void protocol_data()
    {
        QTest::addColumn<ProtocolRow>("row");
        // %1 is the command in upper case, as the "FROB:x" and "frob" rows show; an empty line
        // yields an empty name.
        const QString notFound = QStringLiteral("ERROR:Function command_%1(QString,SocketListener*) not found");
        QTest::newRow("lower case") << ProtocolRow { .written = "version\n", .answers = { versionLine } };
        QTest::newRow("mixed case") << ProtocolRow { .written = "VeRsIoN\n", .answers = { versionLine } };
        QTest::newRow("argument") << ProtocolRow { .written = "VERSION:anything:else\n", .answers = { versionLine } };
        // A trailing carriage return is dropped along with the line feed.
        QTest::newRow("CR LF") << ProtocolRow { .written = "VERSION\r\n", .answers = { versionLine } };
        QTest::newRow("empty line") << ProtocolRow { .written = "\n", .answers = { notFound.arg(QString()) } };
        QTest::newRow("unknown") << ProtocolRow { .written = "FROB:x\n", .answers = { notFound.arg(QStringLiteral("FROB")) } };
        QTest::newRow("two lines in one write") << ProtocolRow { .written = "VERSION\nfrob\n",
            .answers = { versionLine, notFound.arg(QStringLiteral("FROB")) } };
        // Splitting on '|' yields "VER", "split" and "SION\n"; protocol() writes only the first
        // and the last piece.
        QTest::newRow("split line") << ProtocolRow { .written = "VER|split|SION\n", .answers = { versionLine } };
        // The part before '|' is the job id: after the dispatch error, the job itself is rejected
        // under id 7.
        QTest::newRow("async with job") << ProtocolRow { .written = "ASYNC_X:7|{}\n",
            .answers = { QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                QStringLiteral("REJECT|7|command not found") } };
        // A refused line gets one error and the lines behind it are answered without waiting
        // for the client to write again.
        QTest::newRow("async without json") << ProtocolRow { .written = "ASYNC_X:7\nVERSION\n",
            .answers = { QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"), versionLine } };
        // Each refused line gets its own error, and the next line is still handled; a path outside
        // every folder gets NOP.
        QTest::newRow("refused lines between others") << ProtocolRow {
            .written = "ASYNC_FOO:1\nVERSION:\nFROB\nASYNC_X:7|{}\nRETRIEVE_FILE_STATUS:/tmp/outside/x.txt\n",
            .answers = { QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"), versionLine,
                notFound.arg(QStringLiteral("FROB")), QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                QStringLiteral("REJECT|7|command not found"), QStringLiteral("STATUS:NOP:/tmp/outside/x.txt") } };
    }

    void protocol()
    {
        QFETCH(ProtocolRow, row);
        FolderFixture::Fixture f;
        auto *api = f.folderMan->socketApi();
        QVERIFY(api->isListening());
        SocketClient client(api->socketPath());
        QVERIFY(client.isConnected());

        // Rows without the marker may still contain '|', such as "ASYNC_X:7|{}", so they are
        // written whole.
        const auto pieces = row.written.split('|');
        const bool split = row.written.contains("|split|");
        if (split) {
            client.write(pieces.first());
            // Nothing is answered before the line feed: a marker from a second client is.
            SocketClient other(api->socketPath());
            other.send(QStringLiteral("VERSION"));
            QCOMPARE(other.take(1), QStringList { versionLine });
            QVERIFY(client.pending().isEmpty());
            client.write(pieces.last());
        } else {
            client.write(row.written);
        }
        // take() hands over everything that has arrived, so an extra or missing line also fails
        // the comparison.
        QCOMPARE(client.take(row.answers.size()), row.answers);
    }

    // Arguments keep a blank after ":" and come in composed form; answers echo them as sent.
    void argumentsAndNormalisation()
    {
        Setup s;
        SocketClient client(s.path());
        // A client receives REGISTER_PATH for A and B on connecting; these lines are discarded.
        QCOMPARE(client.take(2).size(), 2); // the REGISTER_PATH lines
        // The same name in two Unicode forms: a precomposed é, and e followed by a combining acute
        // accent.
        const QString composed = s.root(s.a) + QStringLiteral("/caf\u00e9.txt");
        const QString decomposed = s.root(s.a) + QStringLiteral("/cafe\u0301.txt");
        client.send(QStringLiteral("RETRIEVE_FILE_STATUS:") + decomposed);
        QCOMPARE(client.take(1), QStringList { QStringLiteral("STATUS:NOP:") + composed });
        // The blank after the colon belongs to the argument and is echoed back.
        client.send(QStringLiteral("RETRIEVE_FILE_STATUS: ") + s.root(s.a) + QStringLiteral("/x"));
        QCOMPARE(client.take(1), QStringList { QStringLiteral("STATUS:NOP: ") + s.root(s.a) + QStringLiteral("/x") });
        // section(':', 2) keeps everything after the second colon, i.e. the path of
        // "STATUS:<status>:<path>", trailing slash included.
        client.send(QStringLiteral("RETRIEVE_FOLDER_STATUS:") + s.root(s.b) + QLatin1Char('/'));
        QCOMPARE(client.take(1).value(0).section(QLatin1Char(':'), 2), s.root(s.b) + QLatin1Char('/'));
    }

    void registerOnConnect()
    {
        Setup s;
        auto *paused = s.f.addFolder(QStringLiteral("0paused"));
        paused->setSyncPaused(true);
        SocketClient client(s.path());
        client.send(QStringLiteral("VERSION"));
        // The paused folder is left out: only A and B are registered before the VERSION answer.
        QCOMPARE(client.take(3), (QStringList { QStringLiteral("REGISTER_PATH:") + s.root(s.a), QStringLiteral("REGISTER_PATH:") + s.root(s.b), versionLine }));
    }

    void registerAndUnregister_data()
    {
        QTest::addColumn<QStringList>("calls"); // "+alias" registers, "-alias" unregisters
        QTest::addColumn<QStringList>("lines"); // "+alias"/"-alias": the line of that folder
        QTest::newRow("register") << QStringList { QStringLiteral("+A") } << QStringList { QStringLiteral("+A") };
        // A second register of the same alias sends nothing more.
        QTest::newRow("repeat") << QStringList { QStringLiteral("+A"), QStringLiteral("+A") } << QStringList { QStringLiteral("+A") };
        // An alias with no folder never produces a line, not even when it is registered again
        // after being unregistered.
        QTest::newRow("unknown alias still entered") << QStringList { QStringLiteral("+Z"), QStringLiteral("-Z"), QStringLiteral("+Z") }
                                                     << QStringList {};
        QTest::newRow("unregister without register") << QStringList { QStringLiteral("-A") } << QStringList {};
        // The second "-A" finds nothing registered and sends nothing.
        QTest::newRow("register, unregister, register")
            << QStringList { QStringLiteral("+A"), QStringLiteral("-A"), QStringLiteral("-A"), QStringLiteral("+A") }
            << QStringList { QStringLiteral("+A"), QStringLiteral("-A"), QStringLiteral("+A") };
    }

    void registerAndUnregister()
    {
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        Setup s;
        auto *api = s.api();
        // Start from an empty set: the registry registered its folders when it added them.
        for (const auto &alias : api->registeredAliases()) {
            api->slotUnregisterPath(alias);
        }
        SocketClient client(s.path());
        QCOMPARE(client.take(2).size(), 2);
        for (const auto &call : calls) {
            call.startsWith(QLatin1Char('+')) ? api->slotRegisterPath(call.mid(1)) : api->slotUnregisterPath(call.mid(1));
        }
        client.send(QStringLiteral("VERSION"));
        QStringList expected;
        for (const auto &line : lines) {
            // Only aliases of real folders appear in `lines`, so folder() never returns null here.
            const QString root = s.root(s.f.folderMan->folder(line.mid(1)));
            expected.append((line.startsWith(QLatin1Char('+')) ? QStringLiteral("REGISTER_PATH:") : QStringLiteral("UNREGISTER_PATH:")) + root);
        }
        expected.append(versionLine);
        QCOMPARE(client.takeUntil(versionLine), expected);
    }

    void updateView_data()
    {
        // Only SyncPrepare, Success, Problem, Error, SetupError and Paused push lines; the other
        // four statuses send nothing.
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("sent");
        QTest::newRow("Undefined") << SyncResult::Undefined << false;
        QTest::newRow("NotYetStarted") << SyncResult::NotYetStarted << false;
        QTest::newRow("SyncPrepare") << SyncResult::SyncPrepare << true;
        QTest::newRow("SyncRunning") << SyncResult::SyncRunning << false;
        QTest::newRow("SyncAbortRequested") << SyncResult::SyncAbortRequested << false;
        QTest::newRow("Success") << SyncResult::Success << true;
        QTest::newRow("Problem") << SyncResult::Problem << true;
        QTest::newRow("Error") << SyncResult::Error << true;
        QTest::newRow("SetupError") << SyncResult::SetupError << true;
        QTest::newRow("Paused") << SyncResult::Paused << true;
    }

    // UPDATE_VIEW follows the root's STATUS line, which only clients watching the folder get.
    void updateView()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, sent);
        Setup s;
        SocketClient watching(s.path());
        SocketClient other(s.path());
        QCOMPARE(watching.take(2).size(), 2);
        QCOMPARE(other.take(2).size(), 2);
        // Asking about the root makes this client a watcher of it; the single answer is discarded.
        watching.send(QStringLiteral("RETRIEVE_FOLDER_STATUS:") + s.root(s.a));
        QCOMPARE(watching.take(1).size(), 1);

        s.a->setSyncResultStatus(status);
        s.api()->slotUpdateFolderView(s.a);
        watching.send(QStringLiteral("VERSION"));
        other.send(QStringLiteral("VERSION"));
        const QString root = s.root(s.a);
        // The root's status is read from the tracker after the push, with an empty relative path,
        // so it matches the STATUS line the watcher was sent.
        const QString rootStatus = QStringLiteral("STATUS:") + s.a->syncEngine().syncFileStatusTracker().fileStatus(QString()).toSocketAPIString()
            + QLatin1Char(':') + root;
        const QStringList expected = sent ? QStringList { rootStatus, QStringLiteral("UPDATE_VIEW:") + root, versionLine } : QStringList { versionLine };
        QCOMPARE(watching.takeUntil(versionLine), expected);
        // A client that never asked gets UPDATE_VIEW without the STATUS line.
        const QStringList otherExpected = sent ? QStringList { QStringLiteral("UPDATE_VIEW:") + root, versionLine } : QStringList { versionLine };
        QCOMPARE(other.takeUntil(versionLine), otherExpected);
    }

    void staleSocketAndPermissions()
    {
        // Test mode points the writable locations at test directories, so the socket file lands
        // apart from a real user's.
        QStandardPaths::setTestModeEnabled(true);
        const QString path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/Ostriva Fenwyke Next/socket");
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A socket file whose server is gone, as a killed process leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        // A file left by an earlier run would make bind fail.
        QFile::remove(path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));

        FolderFixture::Fixture f;
        auto *api = f.folderMan->socketApi();
        QCOMPARE(api->socketPath(), path);
        // The API took over the stale path and listens on it.
        QVERIFY(api->isListening());
        SocketClient client(path);
        QVERIFY(client.isConnected());

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
        // The directory must be exactly owner-only; the socket file must grant nothing to group or
        // others.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0077, 0u);
    }

    void fileData_data()
    {
        QTest::addColumn<FileDataRow>("row");
        QTest::newRow("folder root") << FileDataRow { .folder = QStringLiteral("A"), .path = QString(), .expectedFolder = QStringLiteral("A"),
            .folderRelative = QString(), .server = QStringLiteral("/") };
        QTest::newRow("nested file") << FileDataRow { .folder = QStringLiteral("A"), .path = QStringLiteral("x/y.txt"),
            .expectedFolder = QStringLiteral("A"), .folderRelative = QStringLiteral("x/y.txt"), .server = QStringLiteral("/x/y.txt") };
        QTest::newRow("outside") << FileDataRow { .folder = QString(), .path = QStringLiteral("/tmp/elsewhere/z"), .expectedFolder = QString(),
            .folderRelative = QString(), .server = QString() };
        QTest::newRow("placeholder") << FileDataRow { .folder = QStringLiteral("A"), .path = QStringLiteral("r.odt.OstrivaDoduvozIred_virtual"),
            .expectedFolder = QStringLiteral("A"), .folderRelative = QStringLiteral("r.odt.OstrivaDoduvozIred_virtual"),
            .server = QStringLiteral("/r.odt") };
        QTest::newRow("server subfolder") << FileDataRow { .folder = QStringLiteral("B"), .path = QStringLiteral("n.md"),
            .expectedFolder = QStringLiteral("B"), .folderRelative = QStringLiteral("n.md"), .server = QStringLiteral("/Docs/n.md") };
        QTest::newRow("root of subfolder") << FileDataRow { .folder = QStringLiteral("B"), .path = QString(), .expectedFolder = QStringLiteral("B"),
            .folderRelative = QString(), .server = QStringLiteral("/Docs") };
        QTest::newRow("sibling extending the name") << FileDataRow { .folder = QStringLiteral("B2"), .path = QStringLiteral("f"),
            .expectedFolder = QString(), .folderRelative = QString(), .server = QString() };
    }

    void fileData()
    {
        QFETCH(FileDataRow, row);
        Setup s;
        // A directory whose name extends B's root by "2", so the "sibling extending the name" row
        // exists on disk but must not count as inside B.
        QDir().mkpath(s.root(s.b) + QStringLiteral("2"));
        QString path = row.path;
        if (!row.folder.isEmpty()) {
            auto *folder = s.f.folderMan->folder(row.folder);
            // "B2" is not a registered folder, so its root is built by hand.
            const QString root = folder ? s.root(folder) : s.root(s.b) + QStringLiteral("2");
            path = row.path.isEmpty() ? root : root + QLatin1Char('/') + row.path;
        }
        // Root rows are queried with a trailing slash, which forPath must drop: for B, root + "/"
        // gives localPath root, an empty folder-relative path and server path "/Docs".
        const auto data = SocketApi::FileData::forPath(path + (row.path.isEmpty() ? QStringLiteral("/") : QString()));
        QCOMPARE(data.folder, row.expectedFolder.isEmpty() ? nullptr : s.f.folderMan->folder(row.expectedFolder));
        QCOMPARE(data.localPath, path);
        QCOMPARE(data.folderRelativePath, row.folderRelative);
        QCOMPARE(data.serverRelativePath, row.server);
    }

    // Changes in a directory reach the clients that asked about it, and only them.
    void statusPush()
    {
        Setup s;
        SocketClient asking(s.path());
        SocketClient other(s.path());
        QCOMPARE(asking.take(2).size(), 2);
        QCOMPARE(other.take(2).size(), 2);
        const QString dir = s.root(s.a) + QStringLiteral("/sub");
        QDir().mkpath(dir);
        // Asking about a file in `dir` makes this client a listener for that directory.
        asking.send(QStringLiteral("RETRIEVE_FILE_STATUS:") + dir + QStringLiteral("/one.txt"));
        QCOMPARE(asking.take(1), QStringList { QStringLiteral("STATUS:NOP:") + dir + QStringLiteral("/one.txt") });
        // A path outside every folder leaves the other client listening to nothing in A.
        other.send(QStringLiteral("RETRIEVE_FILE_STATUS:/tmp/outside/one.txt"));
        QCOMPARE(other.take(1).size(), 1);

        auto &tracker = s.a->syncEngine().syncFileStatusTracker();
        // The tracker's signal is emitted directly, as the engine would, since sync runs are off.
        emit tracker.fileStatusChanged(dir + QStringLiteral("/two.txt"), SyncFileStatus::TagSyncing);
        // A directory nobody asked about, so nothing is pushed for it.
        emit tracker.fileStatusChanged(s.root(s.a) + QStringLiteral("/elsewhere/three.txt"), SyncFileStatus::TagUpToDate);
        SyncFileStatus shared(SyncFileStatus::TagUpToDate);
        shared.setShared(true);
        // A shared, up-to-date file is reported as "OK+SWM".
        emit tracker.fileStatusChanged(dir + QStringLiteral("/four.txt"), shared);
        // A name with a line feed never reaches the stream.
        emit tracker.fileStatusChanged(dir + QStringLiteral("/evil\nSTATUS:OK:/etc"), SyncFileStatus::TagUpToDate);
        asking.send(QStringLiteral("VERSION"));
        other.send(QStringLiteral("VERSION"));
        // Only the two pushes for the asked directory arrive, in emission order; the line-feed
        // name is absent.
        QCOMPARE(asking.takeUntil(versionLine),
            (QStringList { QStringLiteral("STATUS:SYNC:") + dir + QStringLiteral("/two.txt"), QStringLiteral("STATUS:OK+SWM:") + dir + QStringLiteral("/four.txt"),
                versionLine }));
        QCOMPARE(other.takeUntil(versionLine), QStringList { versionLine });
    }

    // The filter's price: a directory never asked about whose bits another one set.
    void statusPushCollision()
    {
        Setup s;
        const QString asked = s.root(s.a) + QStringLiteral("/asked");
        // Never created or asked about; its hash bits match those of the asked directory.
        const QString colliding = collidingDirectory(s.root(s.a), asked);
        QVERIFY(!colliding.isEmpty());
        SocketClient client(s.path());
        QCOMPARE(client.take(2).size(), 2);
        client.send(QStringLiteral("RETRIEVE_FILE_STATUS:") + asked + QStringLiteral("/x"));
        QCOMPARE(client.take(1).size(), 1);
        // Pushed to the client all the same, because the filter cannot tell the two directories
        // apart.
        emit s.a->syncEngine().syncFileStatusTracker().fileStatusChanged(colliding + QStringLiteral("/y"), SyncFileStatus::TagError);
        client.send(QStringLiteral("VERSION"));
        QCOMPARE(client.takeUntil(versionLine), (QStringList { QStringLiteral("STATUS:ERROR:") + colliding + QStringLiteral("/y"), versionLine }));
    }
};

QTEST_MAIN(TestSocketApi)
#include "test_socketapi.moc"
