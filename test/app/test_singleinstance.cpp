#include "app/application.h"
#include "waiting.h"
#include "programrun.h"
#include "app/singleapplication.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace TWC;
using AppTest::ProgramFolders;

namespace {

// The argument lists the running instance logged on receiving them, in arrival order.
QList<QStringList> receivedLists(const QByteArray &logs)
{
    QList<QStringList> lists;
    static const QRegularExpression line(QStringLiteral("Arguments of another instance: (\\[.*\\])$"), QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(logs));
    while (it.hasNext()) {
        const auto document = QJsonDocument::fromJson(it.next().captured(1).toUtf8());
        QStringList list;
        const auto array = document.array();
        for (const auto &value : array) {
            list.append(value.toString());
        }
        lists.append(list);
    }
    return lists;
}

} // namespace

// Two real instances of the program that share a runtime folder.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFolders> _folders;
    std::unique_ptr<QProcess> _primary;

    // Starts the first instance and waits until its event loop runs (its first connection
    // check asks for an account).
    void startPrimary()
    {
        _folders = std::make_unique<ProgramFolders>();
        _primary = std::make_unique<QProcess>();
        AppTest::startProgram(*_primary, *_folders, AppTest::folderArguments(*_folders));
        QVERIFY(_primary->waitForStarted(TestUtils::scaledMs(30000)));
        QTRY_VERIFY_WITH_TIMEOUT(_folders->allLogs().contains("No account is set up"), TestUtils::scaledMs(60000));
        QVERIFY(_primary->state() == QProcess::Running);
    }

    AppTest::ProgramResult second(const QStringList &arguments)
    {
        return AppTest::runProgram(*_folders, arguments);
    }

private slots:
    void cleanup()
    {
        if (_primary && _primary->state() != QProcess::NotRunning) {
            _primary->kill();
            _primary->waitForFinished();
        }
        _primary.reset();
        _folders.reset();
    }

    // Whatever an argument holds, the running instance gets exactly the list the second one
    // was started with; no argument turns into an option of its own.
    void argumentsArriveIntact_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("bar") << QStringList { QStringLiteral("--set-language"), QStringLiteral("a|b") };
        QTest::newRow("bar hiding an option") << QStringList { QStringLiteral("--overridelocaldir"), QStringLiteral("x|--quit") };
        QTest::newRow("line break and non-Latin-1")
            << QStringList { QStringLiteral("--overridelocaldir"), QStringLiteral("Zeile\nzwei/Grüße ✓ 日本"), QStringLiteral("--logdebug") };
        QTest::newRow("background only") << QStringList { QStringLiteral("--background") };
    }

    void argumentsArriveIntact()
    {
        QFETCH(QStringList, arguments);
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = second(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        TWC_TRY_COMPARE(receivedLists(_folders->allLogs()).size(), 1);
        QCOMPARE(receivedLists(_folders->allLogs()).first(), QStringList { AppTest::programPath() } + arguments);
        QVERIFY(_primary->state() == QProcess::Running);
    }

    void withoutArguments()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = second({});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        TWC_TRY_VERIFY(_folders->allLogs().contains("Running for"));
        QVERIFY(_primary->state() == QProcess::Running);
    }

    void quitEndsTheRunningInstance()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = second({ QStringLiteral("--quit") });
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(_primary->waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(_primary->exitStatus(), QProcess::NormalExit);
        QCOMPARE(_primary->exitCode(), 0);
    }

    // Several "--quit" at once: whichever the running instance reads first ends it, and the
    // others, which reached it while it quit, succeed as well: it quit as they asked.
    void quitFromSeveralInstancesAtOnce()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        std::vector<std::unique_ptr<QProcess>> quits;
        for (int i = 0; i < 3; ++i) {
            quits.push_back(std::make_unique<QProcess>());
            AppTest::startProgram(*quits.back(), *_folders, { QStringLiteral("--quit") });
        }
        for (const auto &quit : quits) {
            QVERIFY(quit->waitForFinished(TestUtils::scaledMs(60000)));
            QCOMPARE(quit->exitStatus(), QProcess::NormalExit);
            QVERIFY2(quit->exitCode() == 0, quit->readAllStandardError().right(2000).constData());
        }
        QVERIFY(_primary->waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(_primary->exitCode(), 0);
    }

    // A running instance that ends while another one is on its way to it: a "--quit" got what
    // it asked for, any other message was not handled and fails.
    void messageToAnEndingInstance_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("quit") << QStringLiteral("--quit") << 0;
        QTest::newRow("other") << QStringLiteral("--background") << 255;
    }
    void messageToAnEndingInstance()
    {
        QFETCH(QString, argument);
        QFETCH(int, exitCode);
        _folders = std::make_unique<ProgramFolders>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_folders->runtimeDir()));
        auto running = std::make_unique<SingleApplication>(QStringLiteral("ostriva-fenwyke-next"));
        QVERIFY(running->isPrimaryInstance());

        QProcess second;
        second.setReadChannel(QProcess::StandardError);
        AppTest::startProgram(second, *_folders, { argument });
        // Blocking reads: this process's event loop must not run, or the running instance
        // here would answer the message.
        QByteArray errors;
        while (!errors.contains("Already running") && second.waitForReadyRead(TestUtils::scaledMs(60000))) {
            errors += second.readAllStandardError();
        }
        QVERIFY(errors.contains("Already running"));
        // Ends without handling anything, as a program does once its event loop is over.
        running.reset();
        QVERIFY(second.waitForFinished(TestUtils::scaledMs(60000)));
        errors += second.readAllStandardError();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == exitCode, errors.right(2000).constData());
        QVERIFY2(errors.contains("The running instance is quitting") || errors.contains("The running instance has quit"),
            errors.right(2000).constData());
    }

    // A list that does not parse is dropped by the running instance, which goes on running;
    // nothing of the list takes effect.
    void badListLeavesThePrimaryRunning()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_folders->runtimeDir()));
        SingleApplication sender(QStringLiteral("ostriva-fenwyke-next"));
        QVERIFY(!sender.isPrimaryInstance());
        QVERIFY(sender.sendMessage(Application::parseOptionsMessage({ AppTest::programPath(), QStringLiteral("--quit"), QStringLiteral("--bogus") })));
        QVERIFY(sender.sendMessage("MSG_PARSEOPTIONS:not a list"));
        TWC_TRY_VERIFY(_folders->allLogs().contains("Ignoring the arguments of another instance: Unrecognized option '--bogus'"));
        TWC_TRY_VERIFY(_folders->allLogs().contains("holds no argument list"));

        // Still answering.
        QVERIFY(sender.sendMessage(Application::parseOptionsMessage({ AppTest::programPath(), QStringLiteral("--background") })));
        TWC_TRY_COMPARE(receivedLists(_folders->allLogs()).size(), 2);
        QVERIFY(_primary->state() == QProcess::Running);
    }

    // Another instance cannot move the running one's logs or configuration folder.
    void messageKeepsFoldersAndLogs()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString otherLogs = _folders->path(QStringLiteral("otherlogs"));
        const QString otherConf = _folders->path(QStringLiteral("otherconf"));
        const auto result = second({ QStringLiteral("--logdir"), otherLogs, QStringLiteral("--confdir"), otherConf, QStringLiteral("--quit") });
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(_primary->waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(_primary->exitCode(), 0);
        QCOMPARE(receivedLists(_folders->allLogs()).size(), 1);
        QVERIFY(QDir(otherLogs).isEmpty());
        QVERIFY(QFile::exists(_folders->settingsFile()));
        QVERIFY(!QFile::exists(otherConf + QStringLiteral("/ostriva-fenwyke-next.cfg")));
    }

    void socketOnlyForItsOwner()
    {
        startPrimary();
        if (QTest::currentTestFailed()) {
            return;
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(_folders->socketPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 077, 0u);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
