// Tests that run at the same time, also two suites of one user, must not share a home, settings,
// keyrings or caches: CTest runs each test program through a script that gives it folders of
// its own and removes them afterwards.


#include "waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestIsolation : public QObject
{
    Q_OBJECT

    struct Run
    {
        bool crashed = false;
        int exitCode = -1;
        QByteArray output;
    };

    static Run runIsolated(const QString &script)
    {
        QProcess p;
        p.start(QStringLiteral("sh"), { QStringLiteral(TWC_TEST_RUNNER), QStringLiteral("sh"), QStringLiteral("-c"), script });
        Run run;
        if (!p.waitForFinished(TestUtils::scaledMs(60000))) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.crashed = p.exitStatus() != QProcess::NormalExit;
        run.exitCode = p.exitCode();
        run.output = p.readAllStandardOutput().trimmed();
        return run;
    }

private slots:
    // This very process runs inside such folders.
    void testOwnFolders()
    {
        const QString home = qEnvironmentVariable("HOME");
        const struct passwd *account = ::getpwuid(::getuid());
        QVERIFY(account);
        QVERIFY2(home != QString::fromLocal8Bit(account->pw_dir), "run the tests through CTest");
        const QString base = QFileInfo(home).path();
        QVERIFY2(QFileInfo(base).fileName().startsWith(QLatin1String("twc-test.")), qPrintable(base));

        const QList<QPair<const char *, QString>> folders {
            { "HOME", QStringLiteral("home") },
            { "XDG_CONFIG_HOME", QStringLiteral("config") },
            { "XDG_DATA_HOME", QStringLiteral("data") },
            { "XDG_CACHE_HOME", QStringLiteral("cache") },
            { "XDG_RUNTIME_DIR", QStringLiteral("runtime") },
            { "TMPDIR", QStringLiteral("tmp") },
        };
        for (const auto &[variable, name] : folders) {
            const QString path = qEnvironmentVariable(variable);
            QCOMPARE(path, QDir(base).filePath(name));
            struct stat st;
            QVERIFY2(::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode), variable);
            QCOMPARE(st.st_uid, ::getuid());
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
        QVERIFY(!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));

        // What Qt and the client derive from them lies inside too.
        for (const auto location : { QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                 QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation, QStandardPaths::TempLocation }) {
            const QString path = QStandardPaths::writableLocation(location);
            QVERIFY2(path.startsWith(base + QLatin1Char('/')), qPrintable(path));
        }
        QVERIFY(QDir::tempPath().startsWith(base + QLatin1Char('/')));
    }

    // Each run gets fresh folders, and none is left afterwards, also when the test made parts
    // read-only or crashed.
    void testFoldersAreFreshAndRemoved_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("passed") << QStringLiteral("exit 0") << false << 0;
        QTest::newRow("failed") << QStringLiteral("exit 3") << false << 3;
        QTest::newRow("crashed") << QStringLiteral("kill -s SEGV $$") << true << 0;
    }

    void testFoldersAreFreshAndRemoved()
    {
        QFETCH(QString, ending);
        QFETCH(bool, crashed);
        QFETCH(int, exitCode);

        // A child shell prints its folders, finds them empty, leaves files and a read-only folder.
        const QString script = QStringLiteral(
            "echo \"$HOME\"; echo \"$TMPDIR\"; ls -A \"$HOME\" \"$TMPDIR\" \"$XDG_CONFIG_HOME\" | grep -v ':$' | grep -c . ;"
            "mkdir -p \"$HOME/ro/inner\" && touch \"$HOME/ro/inner/f\" \"$TMPDIR/t\" && chmod 500 \"$HOME/ro\" \"$HOME/ro/inner\";")
            + ending;
        const Run first = runIsolated(script);
        const Run second = runIsolated(script);
        for (const auto &run : { first, second }) {
            QCOMPARE(run.crashed, crashed);
            if (!crashed) {
                QCOMPARE(run.exitCode, exitCode);
            }
            const auto lines = run.output.split('\n');
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[2], QByteArray("0"));
            const QString home = QString::fromLocal8Bit(lines[0]);
            QVERIFY(QFileInfo(home).path().contains(QLatin1String("twc-test.")));
            QCOMPARE(QFileInfo(QString::fromLocal8Bit(lines[1])).path(), QFileInfo(home).path());
            QVERIFY2(!QFileInfo::exists(QFileInfo(home).path()), lines[0].constData());
        }
        QVERIFY(first.output.split('\n')[0] != second.output.split('\n')[0]);
    }
};

QTEST_GUILESS_MAIN(TestIsolation)
#include "test_isolation.moc"
