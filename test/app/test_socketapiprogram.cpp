// The file managers' road through the whole program: the program runs headless against the
// test server with an account and a folder set up from the command line, an independent
// client speaks the line protocol on its socket, and a second instance hands it an
// edit-locally link.

#include "config/theme.h"
#include "waiting.h"
#include "keyring.h"
#include "programrun.h"
#include "testserver.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using AppTest::ProgramFolders;

class TestSocketApiProgram : public QObject
{
    Q_OBJECT

private slots:
    void fileManagerAndEditLink()
    {
        if (!TestUtils::runInKeyring("fileManagerAndEditLink")) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString user = server.user();
        QVERIFY(server.putFile(user, QStringLiteral("a.txt"), "a"));
        QVERIFY(server.putFile(user, QStringLiteral("shared.txt"), "s"));
        QVERIFY(server.setShareTypes(user, QStringLiteral("shared.txt"), { 0 }));
        QVERIFY(server.injectStatus("PUT", QStringLiteral("/remote.php/dav/files/%1/refused.txt").arg(user), 403, 1000) > 0);
        auto capabilities = server.capabilities();
        auto files = capabilities.value(QLatin1String("files")).toObject();
        files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
        files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        capabilities.insert(QStringLiteral("files"), files);
        QVERIFY(server.setCapabilities(capabilities));

        ProgramFolders folders;
        QTemporaryDir place;
        const QString local = place.filePath(QStringLiteral("Sync"));
        const QStringList common { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush") };
        const auto setup = AppTest::runProgram(folders,
            common
                + QStringList { QStringLiteral("--serverurl"), server.url().toString(), QStringLiteral("--userid"), user, QStringLiteral("--apppassword"),
                    server.password(), QStringLiteral("--localdirpath"), local });
        QVERIFY2(setup.finished && setup.exitCode == 0, folders.allLogs().right(3000).constData());

        QProcess program;
        AppTest::startProgram(program, folders, common);
        const QString socketPath = folders.runtimeDir() + QLatin1Char('/') + TWC::Theme::instance()->appName() + QStringLiteral("/socket");
        TWC_TRY_VERIFY2(QFileInfo::exists(socketPath), folders.allLogs().right(3000).constData());

        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        // The client waits for each answer as long as a user does, and names the first that did
        // not come: it needs no limit of its own here.
        client.start(QStringLiteral("python3"), { QStringLiteral(TWC_FILE_CLIENT), socketPath, local, QString::number(TestUtils::userWaitMs) });
        QVERIFY(client.waitForFinished(-1));
        const QByteArray said = client.readAll();
        QVERIFY2(client.exitCode() == 0 && said.contains("OK"), (said + "\n" + folders.allLogs().right(4000)).constData());
        // The client that left in the middle of its answers took nothing with it.
        QCOMPARE(program.state(), QProcess::Running);
        TWC_TRY_VERIFY(QFileInfo::exists(server.userDir() + QStringLiteral("/new.txt")));

        // A second instance hands the link over; the program verifies it, locks the file and
        // opens it. This platform has no desktop opener: Qt's refusal names the file.
        const QString token = server.issueLocalEditingToken(user, QStringLiteral("a.txt"));
        QVERIFY(!token.isEmpty());
        const QString link = QStringLiteral("ostriva://open/%1@127.0.0.1:%2/a.txt?token=%3").arg(user).arg(server.port()).arg(token);
        const auto second = AppTest::runProgram(folders, common + QStringList { link });
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        const QString verification = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token;
        TWC_TRY_COMPARE(server.recordedRequestsTo("POST", verification).value(0).status, 200);
        TWC_TRY_COMPARE(server.recordedRequestsTo("LOCK", QStringLiteral("/remote.php/dav/files/%1/a.txt").arg(user)).size(), 1);
        const QByteArray opened = QUrl::fromLocalFile(local + QStringLiteral("/a.txt")).toEncoded();
        TWC_TRY_VERIFY2(folders.allLogs().contains(opened), folders.allLogs().right(4000).constData());
        const QByteArray logs = folders.allLogs();
        const auto leak = logs.indexOf(token.toUtf8());
        QVERIFY2(leak < 0, logs.mid(std::max<qsizetype>(0, leak - 300), 600).constData());

        const auto quit = AppTest::runProgram(folders, common + QStringList { QStringLiteral("--quit") });
        QVERIFY(quit.finished);
        QVERIFY(program.waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSocketApiProgram)
#include "test_socketapiprogram.moc"
