// The helpers that run one test function again in a child process: what the child finds in
// its environment, what it leaves behind, and how a keyring that does not start is reported.

#include "childprocess.h"
#include "waiting.h"
#include "keyring.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace {
const char probeVariable[] = "TWC_HARNESS_KEYRING_PROBE";
}

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No core files for the crashes made on purpose.
        struct rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
    }

    // A child that crashes on purpose gets no debugger attached for a stack dump, and the
    // temporary files it leaves are removed with its own temporary folder.
    void testCrashingChild()
    {
        if (TestUtils::inChildProcess()) {
            QCOMPARE(qgetenv("QTEST_DISABLE_STACK_DUMP"), QByteArray("1"));
            QVERIFY(QDir::tempPath() != qEnvironmentVariable("TWC_HARNESS_PARENT_TMP"));
            QTemporaryDir left;
            QVERIFY(left.isValid());
            TestUtils::writeFile(left.path(), QStringLiteral("ro/f.txt"), "left behind");
            QVERIFY(QFile::setPermissions(left.filePath(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            std::printf("CHILD-TMP %s\n", qPrintable(QDir::tempPath()));
            std::fflush(stdout);
            std::abort();
        }
        const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testCrashingChild"),
            { { QStringLiteral("TWC_HARNESS_PARENT_TMP"), QDir::tempPath() } });
        QVERIFY2(result.crashed, result.output.constData());
        const auto match = QRegularExpression(QStringLiteral("CHILD-TMP (\\S+)")).match(QString::fromLocal8Bit(result.output));
        QVERIFY2(match.hasMatch(), result.output.constData());
        const QString childTmp = match.captured(1);
        QVERIFY(childTmp.startsWith(QDir::tempPath() + QLatin1Char('/')));
        QVERIFY2(!QFileInfo::exists(childTmp), qPrintable(childTmp));
    }

    // A keyring that is missing or does not start skips its tests, except in CI (CI=true),
    // where it fails them.
    void testKeyringUnavailable_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("ci");

        QTest::newRow("not installed") << false << false;
        QTest::newRow("not installed, CI") << false << true;
        QTest::newRow("does not start") << true << false;
        QTest::newRow("does not start, CI") << true << true;
    }

    void testKeyringUnavailable()
    {
        QFETCH(bool, installed);
        QFETCH(bool, ci);

        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TWC_TEST_CHILD_PROCESS"));
        env.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        if (ci) {
            env.insert(QStringLiteral("CI"), QStringLiteral("true"));
        } else {
            env.remove(QStringLiteral("CI"));
        }
        if (installed) {
            const QString daemon = TestUtils::writeFile(bin.path(), QStringLiteral("gnome-keyring-daemon"),
                "#!/bin/sh\necho 'no keyring today' >&2\nexit 1\n");
            QVERIFY(QFile::setPermissions(daemon, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            env.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":/usr/bin:/bin"));
        } else {
            env.insert(QStringLiteral("PATH"), bin.path());
        }

        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), { QStringLiteral("keyringProbe") });
        QVERIFY(p.waitForFinished(TestUtils::scaledMs(60000)));
        const QByteArray output = p.readAll();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(output.contains(installed ? "the keyring could not be started" : "is not installed"), output.constData());
        if (installed) {
            QVERIFY2(output.contains("no keyring today"), output.constData());
        }
        if (ci) {
            QVERIFY2(p.exitCode() != 0 && output.contains("FAIL!  : TestChildProcess::keyringProbe()"), output.constData());
        } else {
            QVERIFY2(p.exitCode() == 0 && output.contains("SKIP   : TestChildProcess::keyringProbe()"), output.constData());
        }
    }

    // Runs in the process that testKeyringUnavailable starts.
    void keyringProbe()
    {
        if (!qEnvironmentVariableIsSet(probeVariable)) {
            QSKIP("runs in a process of its own");
        }
        if (TestUtils::runInKeyring("keyringProbe")) {
            QFAIL("the keyring started");
        }
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "test_childprocess.moc"
