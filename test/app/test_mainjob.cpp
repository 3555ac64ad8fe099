#include "config/configfile.h"
#include "keyring.h"
#include "programrun.h"
#include "rcloneclient.h"
#include "synctree.h"
#include "testserver.h"
#include "waiting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using AppTest::ProgramFolders;
using TWC::ConfigFile;
using TestUtils::SyncTree;

namespace {

// The program's own files in the folder root are no user data.
bool isProgramFile(const QString &path)
{
    return path.startsWith(QLatin1String(".sync_")) || path.startsWith(QLatin1String("._sync_"))
        || path == QLatin1String(".doduvoziredsync.log") || path == QLatin1String(".doduvoziredpermissions.log");
}

// Names and contents only: times are compared by the sync tests, here both sides must agree.
QStringList shape(const QString &root)
{
    QStringList lines;
    const auto tree = SyncTree::fromFolder(root, isProgramFile);
    for (auto it = tree.entries().cbegin(); it != tree.entries().cend(); ++it) {
        lines.append(it.value().isDirectory ? it.key() + QLatin1Char('/') : it.key() + QLatin1Char('=') + it.value().content);
    }
    return lines;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

} // namespace

// The program's main job, end to end: an account and its folder set up from the command line,
// then the program, started with nothing but its configuration folder, keeps the folder and
// the server equal in both directions, across restarts and a kill.
class TestMainJob : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        explicit Run(const QStringList &users = { QStringLiteral("alice") })
            : server(users)
        {
        }

        TestUtils::TestServer server;
        ProgramFolders folders;
        QTemporaryDir place;
        QString local;
        QProcess program;

        ~Run()
        {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
        }

        [[nodiscard]] QString remote() const { return server.userDir(); }
        [[nodiscard]] bool inSync() const { return shape(local) == shape(remote()); }
        [[nodiscard]] QByteArray syncState() const
        {
            return "local:\n" + shape(local).join(QLatin1Char('\n')).toUtf8() + "\nserver:\n"
                + shape(remote()).join(QLatin1Char('\n')).toUtf8() + "\nlog:\n" + folders.allLogs().right(3000);
        }
        void start()
        {
            AppTest::startProgram(program, folders, AppTest::folderArguments(folders));
        }
        void stop()
        {
            const QString quit = AppTest::quitProgram(program, folders);
            QVERIFY2(quit.isEmpty(), qPrintable(quit));
        }
    };

    // Sets an account of `user` and its folder `local` up from the command line. False (with a
    // failure recorded) when that did not work.
    static bool setUpAccount(Run &run, const QString &user, const QString &local)
    {
        const auto setup = AppTest::runProgram(run.folders,
            { QStringLiteral("--confdir"), run.folders.confDir(), QStringLiteral("--logdir"), run.folders.logDir(),
                QStringLiteral("--logflush"), QStringLiteral("--serverurl"), run.server.url().toString(), QStringLiteral("--userid"),
                user, QStringLiteral("--apppassword"), run.server.password(user), QStringLiteral("--localdirpath"), local },
            90000);
        if (!setup.finished || setup.exitCode != 0) {
            QTest::qFail(run.folders.allLogs().right(3000).constData(), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    // Sets the account and its folder up from the command line and starts the program on the
    // configuration alone. False (with a skip or failure recorded) when the run cannot go on.
    // `more` sets further accounts up before the start.
    static bool setUp(Run &run, const std::function<bool()> &more = {})
    {
        if (!run.server.isRunning()) {
            QTest::qFail(qPrintable(run.server.errorString()), __FILE__, __LINE__);
            return false;
        }
        run.local = run.place.filePath(QStringLiteral("My Sync"));
        if (!setUpAccount(run, run.server.user(), run.local) || (more && !more())) {
            return false;
        }
        if (!ConfigFile::setConfDir(run.folders.confDir())) {
            QTest::qFail("configuration folder not usable", __FILE__, __LINE__);
            return false;
        }
        ConfigFile().setRemotePollInterval(5000ms);
        run.start();
        return true;
    }

private slots:
    // Local new, changed, renamed and deleted files and folders, with names that need
    // encoding, reach the server through change notification.
    void localChangesReachServer()
    {
        if (!TestUtils::runInKeyring("localChangesReachServer")) {
            return;
        }
        Run run;
        if (!setUp(run)) {
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(run.folders.allLogs().contains("is now \"Connected\""), run.syncState().constData(), TestUtils::scaledMs(60000));

        const QString names[] = { QStringLiteral("with space.txt"), QStringLiteral("Grüße ünïcödé.txt"), QStringLiteral("hash#tag.txt"),
            QStringLiteral("hundred%25percent.txt") };
        QVERIFY(QDir(run.local).mkpath(QStringLiteral("Folder # % ü/Sub dir")));
        for (const auto &name : names) {
            writeFile(run.local + QLatin1Char('/') + name, name.toUtf8());
            writeFile(run.local + QStringLiteral("/Folder # % ü/Sub dir/") + name, "inner " + name.toUtf8());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(run.inSync() && QFile::exists(run.remote() + QStringLiteral("/hash#tag.txt")), run.syncState().constData(), TestUtils::scaledMs(60000));

        writeFile(run.local + QStringLiteral("/with space.txt"), "changed content");
        QVERIFY(QFile::rename(run.local + QStringLiteral("/hash#tag.txt"), run.local + QStringLiteral("/renamed #1.txt")));
        QVERIFY(QDir(run.local).rename(QStringLiteral("Folder # % ü"), QStringLiteral("Renamed % folder")));
        QVERIFY(QFile::remove(run.local + QStringLiteral("/hundred%25percent.txt")));
        QVERIFY(QDir(run.local + QStringLiteral("/Renamed % folder/Sub dir")).removeRecursively());
        QTRY_VERIFY2_WITH_TIMEOUT(run.inSync() && QFile::exists(run.remote() + QStringLiteral("/renamed #1.txt"))
                && !QFile::exists(run.remote() + QStringLiteral("/Renamed % folder/Sub dir")),
            run.syncState().constData(), TestUtils::scaledMs(60000));
        QCOMPARE(QFile(run.remote() + QStringLiteral("/with space.txt")).size(), qint64(15));
        run.stop();
    }

    // Changes made on the server, in its data folder and through another WebDAV client, reach
    // the disk through the ETag poll.
    void serverChangesReachDisk()
    {
        if (!TestUtils::runInKeyring("serverChangesReachDisk")) {
            return;
        }
        Run run;
        if (!setUp(run)) {
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(run.folders.allLogs().contains("is now \"Connected\""), run.syncState().constData(), TestUtils::scaledMs(60000));

        QVERIFY(QDir(run.remote()).mkpath(QStringLiteral("From server ü")));
        writeFile(run.remote() + QStringLiteral("/From server ü/data file #1.txt"), "written on the server");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(run.local + QStringLiteral("/From server ü/data file #1.txt")) && run.inSync(),
            run.syncState().constData(), TestUtils::scaledMs(60000));

        if (!TestUtils::RcloneClient::available()) {
            QSKIP("rclone is not installed");
        }
        QTemporaryDir source;
        writeFile(source.filePath(QStringLiteral("other client %.txt")), "from rclone");
        TestUtils::RcloneClient other(run.server);
        QVERIFY(other.startCopy(source.path(), QStringLiteral("Other client")));
        QVERIFY2(other.waitForFinished(), other.output().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(run.local + QStringLiteral("/Other client/other client %.txt")) && run.inSync(),
            run.syncState().constData(), TestUtils::scaledMs(60000));

        // The same name copied again with other content is a change of that file.
        writeFile(source.filePath(QStringLiteral("other client %.txt")), "changed by rclone");
        TestUtils::RcloneClient again(run.server);
        QVERIFY(again.startCopy(source.path(), QStringLiteral("Other client")));
        QVERIFY2(again.waitForFinished(), again.output().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(QFile(run.local + QStringLiteral("/Other client/other client %.txt")).size() == 17 && run.inSync(),
            run.syncState().constData(), TestUtils::scaledMs(60000));

        QVERIFY(QDir(run.remote()).rename(QStringLiteral("Other client"), QStringLiteral("Renamed # ö")));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(run.local + QStringLiteral("/Renamed # ö/other client %.txt"))
                && !QFile::exists(run.local + QStringLiteral("/Other client")) && run.inSync(),
            run.syncState().constData(), TestUtils::scaledMs(60000));

        QVERIFY(QFile::remove(run.remote() + QStringLiteral("/From server ü/data file #1.txt")));
        QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(run.local + QStringLiteral("/From server ü/data file #1.txt")) && run.inSync(),
            run.syncState().constData(), TestUtils::scaledMs(60000));
        run.stop();
    }

    // A restart of a folder in sync transfers nothing: no upload, no download.
    void restartTransfersNothing()
    {
        if (!TestUtils::runInKeyring("restartTransfersNothing")) {
            return;
        }
        Run run;
        if (!setUp(run)) {
            return;
        }
        // Names that need encoding must be known again by the journal, whichever side made them.
        QVERIFY(QDir(run.local).mkpath(QStringLiteral("Sub # % ü")));
        for (int i = 0; i < 5; ++i) {
            writeFile(run.local + QStringLiteral("/file %1.txt").arg(i), QByteArray(1000 + i, 'a'));
            writeFile(run.local + QStringLiteral("/Sub # % ü/up #%1 ä%25.txt").arg(i), QByteArray(100 + i, 'b'));
        }
        QVERIFY(QDir(run.remote()).mkpath(QStringLiteral("Down % # é")));
        writeFile(run.remote() + QStringLiteral("/Down % # é/down ß %20.txt"), "from the server");
        QTRY_VERIFY2_WITH_TIMEOUT(run.inSync() && QFile::exists(run.remote() + QStringLiteral("/Sub # % ü/up #4 ä%25.txt"))
                && QFile::exists(run.local + QStringLiteral("/Down % # é/down ß %20.txt")),
            run.syncState().constData(), TestUtils::scaledMs(60000));
        run.stop();

        const int mark = run.server.requestMark();
        QVERIFY(mark >= 0);
        const auto runsBefore = run.folders.allLogs().count("Sync run took");
        run.start();
        // The first run after the start has ended once the folder was listed and the program
        // reported the run's end.
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.server.requestCount("PROPFIND", run.server.davUrl().path(), mark, TestUtils::TestServer::PathMatch::Exact) > 0,
            run.syncState().constData(), TestUtils::scaledMs(60000));
        QTRY_VERIFY_WITH_TIMEOUT(run.folders.allLogs().count("Sync run took") > runsBefore, TestUtils::scaledMs(60000));
        const QString dav = run.server.davUrl().path();
        QCOMPARE(run.server.requestCount("PUT", dav, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(run.server.requestCount("GET", dav, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(run.server.requestCount("MOVE", dav, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(run.server.requestCount("DELETE", dav, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QVERIFY(run.inSync());
        run.stop();
    }

    // A second account with a folder of its own syncs alongside the first, in both directions,
    // and neither folder sees the other's files.
    void secondAccountSyncsAlongside()
    {
        if (!TestUtils::runInKeyring("secondAccountSyncsAlongside")) {
            return;
        }
        Run run({ QStringLiteral("alice"), QStringLiteral("bob") });
        const QString bob = QStringLiteral("bob");
        const QString bobLocal = run.place.filePath(QStringLiteral("Bob's Sync"));
        if (!setUp(run, [&] { return setUpAccount(run, bob, bobLocal); })) {
            return;
        }
        const auto bothInSync = [&] { return run.inSync() && shape(bobLocal) == shape(run.server.userDir(bob)); };
        const auto state = [&] {
            return run.syncState() + "\nbob local:\n" + shape(bobLocal).join(QLatin1Char('\n')).toUtf8() + "\nbob server:\n"
                + shape(run.server.userDir(bob)).join(QLatin1Char('\n')).toUtf8();
        };

        writeFile(run.local + QStringLiteral("/alice up.txt"), "alice's");
        writeFile(bobLocal + QStringLiteral("/bob up #1.txt"), "bob's");
        writeFile(run.remote() + QStringLiteral("/alice down.txt"), "for alice");
        writeFile(run.server.userDir(bob) + QStringLiteral("/bob down %.txt"), "for bob");
        QTRY_VERIFY2_WITH_TIMEOUT(bothInSync() && QFile::exists(run.remote() + QStringLiteral("/alice up.txt"))
                && QFile::exists(run.server.userDir(bob) + QStringLiteral("/bob up #1.txt"))
                && QFile::exists(run.local + QStringLiteral("/alice down.txt"))
                && QFile::exists(bobLocal + QStringLiteral("/bob down %.txt")),
            state().constData(), TestUtils::scaledMs(90000));
        QCOMPARE(shape(run.local), (QStringList { QStringLiteral("alice down.txt=for alice"), QStringLiteral("alice up.txt=alice's") }));
        QCOMPARE(shape(bobLocal), (QStringList { QStringLiteral("bob down %.txt=for bob"), QStringLiteral("bob up #1.txt=bob's") }));
        run.stop();
    }

    // The program killed while it uploads, then started again: both sides end equal.
    void killedDuringRunEndsEqual()
    {
        if (!TestUtils::runInKeyring("killedDuringRunEndsEqual")) {
            return;
        }
        Run run;
        if (!setUp(run)) {
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(run.folders.allLogs().contains("is now \"Connected\""), run.syncState().constData(), TestUtils::scaledMs(60000));
        TestUtils::TestServer::KillSwitch killSwitch;
        killSwitch.pid = run.program.processId();
        killSwitch.count = 3;
        killSwitch.method = "PUT";
        killSwitch.path = run.server.davUrl().path();
        killSwitch.serve = false;
        QVERIFY(run.server.armKillSwitch(killSwitch));
        for (int i = 0; i < 10; ++i) {
            writeFile(run.local + QStringLiteral("/upload %1.bin").arg(i), SyncTree::patternData(char('a' + i), 200000));
        }
        QVERIFY(run.program.waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(run.program.exitStatus(), QProcess::CrashExit);
        // The server notes the kill once it saw the process gone, a moment after the test may.
        TWC_TRY_VERIFY(run.server.killSwitchState().killed);

        run.start();
        QTRY_VERIFY2_WITH_TIMEOUT(run.inSync() && QFile::exists(run.remote() + QStringLiteral("/upload 9.bin")), run.syncState().constData(), TestUtils::scaledMs(90000));
        run.stop();
    }
};

QTEST_GUILESS_MAIN(TestMainJob)
#include "test_mainjob.moc"
