#include "desktopsession.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace TestUtils {

namespace {
    const char notifyLogVariable[] = "TWC_STANDIN_NOTIFY_LOG";
    constexpr int unavailable = 77;

    void desktopUnavailable(const QString &why, const char *file, int line)
    {
        const QString message = QStringLiteral("desktop test ") + why;
        if (qEnvironmentVariable("CI").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            QTest::qFail(qPrintable(message + QStringLiteral(" (a failure in CI, where CI=true)")), file, line);
        } else {
            QTest::qSkip(qPrintable(message), file, line);
        }
    }

    // Runs inside dbus-run-session: starts Xvfb on a display it picks itself (-displayfd), then
    // the stand-ins when asked, then the test binary with the test function. Waiting here is for
    // the services to come up, not part of any check.
    const char desktopWrapper[] = R"sh(
set -u
dir="$TWC_DESKTOP_DIR"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:"; cat "$dir/xvfb.log"; kill $xvfb 2>/dev/null; exit 77
fi
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
if [ -n "${TWC_DESKTOP_KEYRING:-}" ]; then
    if ! printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >"$dir/keyring.log" 2>&1; then
        echo "gnome-keyring-daemon --unlock failed:"; cat "$dir/keyring.log"; kill $xvfb 2>/dev/null; exit 77
    fi
fi
standin=""
if [ -n "${TWC_STANDIN_NOTIFY_LOG:-}${TWC_STANDIN_TRAY:-}" ]; then
    "$TWC_STANDIN_PROGRAM" >"$dir/standin.log" 2>&1 &
    standin=$!
    i=0
    while [ ! -s "$TWC_STANDIN_READY" ] && [ $i -lt 200 ] && kill -0 $standin 2>/dev/null; do sleep 0.05; i=$((i+1)); done
    if [ ! -s "$TWC_STANDIN_READY" ]; then
        echo "the desktop stand-in did not start:"; cat "$dir/standin.log"; kill $xvfb $standin 2>/dev/null; exit 1
    fi
fi
"$0" "$@"
status=$?
[ -n "$standin" ] && kill $standin 2>/dev/null
kill $xvfb 2>/dev/null
wait
exit $status
)sh";
} // namespace

bool runOnDesktop(const char *testFunction, const DesktopOptions &options)
{
    if (inChildProcess()) {
        return true;
    }
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (dbus.isEmpty() || xvfb.isEmpty()) {
        desktopUnavailable(QStringLiteral("not run: dbus-run-session or Xvfb is not installed"), __FILE__, __LINE__);
        return false;
    }
    QTemporaryDir dir;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt Quick's shader effects (masks, shadows) need OpenGL: Mesa draws them in software.
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.insert(QStringLiteral("TWC_DESKTOP_DIR"), dir.path());
    env.insert(QStringLiteral("TWC_STANDIN_PROGRAM"), QStringLiteral(TWC_DESKTOP_STANDIN));
    env.insert(QStringLiteral("TWC_STANDIN_READY"), dir.filePath(QStringLiteral("standin.ready")));
    if (options.notifications) {
        env.insert(QString::fromLatin1(notifyLogVariable), dir.filePath(QStringLiteral("notifications.jsonl")));
        env.insert(QStringLiteral("TWC_STANDIN_CAPABILITIES"), options.capabilities.join(QLatin1Char(',')));
    }
    if (options.statusNotifier) {
        env.insert(QStringLiteral("TWC_STANDIN_TRAY"), QStringLiteral("1"));
    }
    if (options.keyring) {
        env.insert(QStringLiteral("TWC_DESKTOP_KEYRING"), QStringLiteral("1"));
    }

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(dbus, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(desktopWrapper),
                      QCoreApplication::applicationFilePath(), QString::fromLatin1(testFunction) });
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        const QByteArray message = "desktop child did not finish; its last output:\n" + p.readAll().right(4000);
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return false;
    }
    const QByteArray output = p.readAll();
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == unavailable) {
        desktopUnavailable(QStringLiteral("not run: ") + QString::fromLocal8Bit(output), __FILE__, __LINE__);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QTest::qFail(output.constData(), __FILE__, __LINE__);
    }
    return false;
}

QList<QJsonObject> receivedNotifications()
{
    QList<QJsonObject> result;
    QFile log(qEnvironmentVariable(notifyLogVariable));
    if (!log.open(QIODevice::ReadOnly)) {
        return result;
    }
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty()) {
            result.append(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

} // namespace TestUtils
