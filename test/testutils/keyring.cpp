#include "keyring.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace TestUtils {

namespace {
    const char homeVariable[] = "TWC_KEYRING_HOME";

    // Locally a missing keyring only skips its tests; in CI (CI=true, as CI services set it) it
    // fails them, so that a run without any keychain coverage cannot pass unnoticed.
    void keyringUnavailable(const QString &why, const char *file, int line)
    {
        const QString message = QStringLiteral("keyring test ") + why;
        if (qEnvironmentVariable("CI").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            QTest::qFail(qPrintable(message + QStringLiteral(" (a failure in CI, where CI=true)")), file, line);
        } else {
            QTest::qSkip(qPrintable(message), file, line);
        }
    }

    // Runs inside dbus-run-session: unlocks a fresh keyring, then starts the test binary with
    // the given test function. Exit code 77 means the keyring could not be started.
    const char keyringWrapper[] = R"sh(
set -u
if ! printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >"$TWC_KEYRING_LOG" 2>&1; then
    echo "gnome-keyring-daemon --unlock failed:"; cat "$TWC_KEYRING_LOG"; exit 77
fi
exec "$0" "$@"
)sh";
}

QString keyringHome()
{
    return qEnvironmentVariable(homeVariable);
}

bool runInKeyring(const char *testFunction)
{
    if (inChildProcess()) {
        return true;
    }
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbus.isEmpty() || keyring.isEmpty()) {
        keyringUnavailable(QStringLiteral("not run: dbus-run-session or gnome-keyring-daemon is not installed"),
            __FILE__, __LINE__);
        return false;
    }
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TWC_KEYRING_LOG"), home.filePath(QStringLiteral("keyring.log")));
    env.insert(QString::fromLatin1(homeVariable), home.path());

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(dbus, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(keyringWrapper),
                      QCoreApplication::applicationFilePath(), QString::fromLatin1(testFunction) });
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        // The end of what the child wrote says where it hung.
        const QByteArray message = "keyring child did not finish; its last output:\n" + p.readAll().right(4000);
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return false;
    }
    const QByteArray output = p.readAll();
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 77) {
        keyringUnavailable(QStringLiteral("not run: the keyring could not be started: ") + QString::fromLocal8Bit(output),
            __FILE__, __LINE__);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QTest::qFail(output.constData(), __FILE__, __LINE__);
    }
    return false;
}

} // namespace TestUtils
