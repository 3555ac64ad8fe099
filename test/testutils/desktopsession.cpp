/*
 * Runs one test function again in a child process that has its own D-Bus session and X server,
 * optionally with the notification and tray services and a window manager, and reports the child's
 * outcome in the parent. startChild turns DesktopOptions into the child's environment and hands
 * it, with the shell wrapper, to SessionChild under dbus-run-session. The wrapper starts Xvfb and
 * the requested services before running the command it was given. startOnDesktop may launch
 * children early into a process-wide map keyed by function name; runOnDesktop later takes its
 * entry out, checks the options match and waits, or starts a child and waits at once when none was
 * started early.
 */
#include "desktopsession.h"

#include "childprocess.h"
#include "sessionchild.h"
#include "waiting.h"

#include <QCoreApplication>

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <signal.h>
#include <memory>

namespace TestUtils {

namespace {
    // The notification log's path travels in this variable: startChild sets it, the wrapper starts
    // the service program when it is non-empty, and receivedNotifications reads it in the child.
    const char notifyLogVariable[] = "TWC_STANDIN_NOTIFY_LOG";

    // Runs inside dbus-run-session: starts Xvfb on a display it picks itself (-displayfd), then
    // the stand-ins when asked, then the test binary with the test function. Waiting here is for
    // the services to come up, not part of any check.
    const char desktopWrapper[] = R"sh(
set -u
dir="$TWC_DESKTOP_DIR"
Xvfb -displayfd 3 -screen 0 "$TWC_DESKTOP_SCREEN" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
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
wm=""
if [ -n "${TWC_DESKTOP_WM:-}" ]; then
    # The folder may have blanks (it is named after the application): quoted for openbox's parser.
    openbox --sm-disable --startup "touch '$dir/wm.ready'" >"$dir/wm.log" 2>&1 &
    wm=$!
    export TWC_DESKTOP_WM_PID=$wm
    i=0
    while [ ! -e "$dir/wm.ready" ] && [ $i -lt 200 ] && kill -0 $wm 2>/dev/null; do sleep 0.05; i=$((i+1)); done
    if [ ! -e "$dir/wm.ready" ]; then
        echo "the window manager did not start:"; cat "$dir/wm.log"; kill $xvfb $wm 2>/dev/null; exit 77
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
# A test that ended while it held the window manager stopped leaves it so: woken, it can end.
[ -n "$wm" ] && kill $wm 2>/dev/null && kill -CONT $wm 2>/dev/null
kill $xvfb 2>/dev/null
wait
exit $status
)sh";
} // namespace

namespace {
    // A child started ahead, with the folder its stand-ins write to.
    struct StartedChild
    {
        // Kept so runOnDesktop can compare it with the options it is called with; a mismatch fails
        // the test.
        DesktopOptions options;
        // Owns the folder given as TWC_DESKTOP_DIR; kept alongside the child so the folder
        // outlives the processes that write the display number, logs and ready files into it.
        std::unique_ptr<QTemporaryDir> dir;
        std::unique_ptr<SessionChild> child;
    };

    // Children that were started ahead and not waited for yet. Emptied before the application
    // object goes, which the processes need.
    std::map<QByteArray, StartedChild> &startedChildren()
    {
        // A function-local static, so the map exists on first use; the lambda runs once and
        // registers a post routine that empties the map while QCoreApplication is being destroyed,
        // so every StartedChild goes before the application object.
        static std::map<QByteArray, StartedChild> children;
        static const bool cleared = [] {
            qAddPostRoutine([] { startedChildren().clear(); });
            return true;
        }();
        Q_UNUSED(cleared)
        return children;
    }

    QString dbusProgram() { return QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")); }

    // Checks only dbus-run-session and Xvfb; a missing openbox or gnome-keyring-daemon makes the
    // wrapper exit with its own message instead.
    bool desktopToolsInstalled()
    {
        return !dbusProgram().isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }

    StartedChild startChild(const char *testFunction, const DesktopOptions &options)
    {
        // The folder is made first so its path can go into the environment; the child is attached
        // at the end.
        StartedChild started{ options, std::make_unique<QTemporaryDir>(), nullptr };
        const QTemporaryDir &dir = *started.dir;
        auto env = QProcessEnvironment::systemEnvironment();
        // The caller's display and desktop are dropped so the child can only reach the Xvfb
        // display the wrapper exports.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // The X11 platform plugin, to match the Xvfb server.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt Quick's shader effects (masks, shadows) need OpenGL: Mesa draws them in software.
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        env.insert(QStringLiteral("TWC_DESKTOP_DIR"), dir.path());
        env.insert(QStringLiteral("TWC_STANDIN_PROGRAM"), QStringLiteral(TWC_DESKTOP_STANDIN));
        // The wrapper waits until this file is non-empty, which the service program writes once it
        // owns its names.
        env.insert(QStringLiteral("TWC_STANDIN_READY"), dir.filePath(QStringLiteral("standin.ready")));
        if (options.notifications) {
            // This variable alone makes the wrapper start the service program and the program own
            // the notification name; capabilities are joined with commas, e.g. {"body", "actions"}
            // becomes "body,actions", which the program splits again.
            env.insert(QString::fromLatin1(notifyLogVariable), dir.filePath(QStringLiteral("notifications.jsonl")));
            env.insert(QStringLiteral("TWC_STANDIN_CAPABILITIES"), options.capabilities.join(QLatin1Char(',')));
        }
        if (options.statusNotifier) {
            // The program owns the tray names only for the exact value "1", while the wrapper
            // starts it for any non-empty value.
            env.insert(QStringLiteral("TWC_STANDIN_TRAY"), QStringLiteral("1"));
        }
        if (options.keyring) {
            // The wrapper tests this and TWC_DESKTOP_WM only for being non-empty.
            env.insert(QStringLiteral("TWC_DESKTOP_KEYRING"), QStringLiteral("1"));
        }
        if (options.windowManager) {
            env.insert(QStringLiteral("TWC_DESKTOP_WM"), QStringLiteral("1"));
        }
        env.insert(QStringLiteral("TWC_DESKTOP_SCREEN"), options.screen);
        if (options.webEngine) {
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
            env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        }
        // Inserted last, so an entry here overrides anything set above, e.g. QT_QPA_PLATFORM.
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        started.child = std::make_unique<SessionChild>(QStringLiteral("desktop"), dbusProgram(), desktopWrapper, testFunction, env);
        return started;
    }

    // Whether the command line runs this function: it names no function at all, or this one.
    bool selected(const char *testFunction)
    {
        // mid(1) drops the program name; words starting with '-' are skipped, so "-v2 testTray"
        // checks only "testTray".
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        bool anyWord = false;
        for (const auto &argument : arguments) {
            if (argument.startsWith(QLatin1Char('-'))) {
                continue;
            }
            anyWord = true;
            // Only the part before the first ':' is compared, so a data tag does not matter:
            // "testTray:small" selects testTray.
            if (argument.section(QLatin1Char(':'), 0, 0) == QLatin1String(testFunction)) {
                return true;
            }
        }
        // With no function named on the command line, every desktop child counts as selected.
        return !anyWord;
    }

    // One limit for every child, whether it was started ahead or not.
    constexpr int childTimeoutMs = scaledMs(240000);
} // namespace

void startOnDesktop(const QList<DesktopChild> &children)
{
    // A child never starts children of its own; without the tools nothing starts here and
    // runOnDesktop later reports the skip.
    if (inChildProcess() || !desktopToolsInstalled()) {
        return;
    }
    for (const auto &child : children) {
        if (selected(child.testFunction)) {
            // insert_or_assign replaces an entry for the same function name, dropping the
            // StartedChild made before it.
            startedChildren().insert_or_assign(QByteArray(child.testFunction), startChild(child.testFunction, child.options));
        }
    }
}

bool runOnDesktop(const char *testFunction, const DesktopOptions &options)
{
    // In the child the caller goes on to the real check.
    if (inChildProcess()) {
        return true;
    }
    if (!desktopToolsInstalled()) {
        // reportUnavailable decides between a skip and a failure; the parent answers false either
        // way so the caller returns.
        reportUnavailable(QStringLiteral("desktop test not run: dbus-run-session or Xvfb is not installed"), __FILE__, __LINE__);
        return false;
    }
    auto &started = startedChildren();
    const auto it = started.find(QByteArray(testFunction));
    if (it == started.end()) {
        // Not started ahead: the child starts now and finish blocks until it ends or the timeout
        // passes, reporting its outcome with the given prefix.
        startChild(testFunction, options).child->finish(childTimeoutMs, QStringLiteral("desktop test not run: "));
        return false;
    }
    // The entry is moved out and erased before waiting, so the map never holds a child already
    // waited on, and a second call for the same function starts a fresh child.
    const StartedChild child = std::move(it->second);
    started.erase(it);
    // The defaulted operator== compares field by field, the environment map included; on a
    // mismatch the started child is not waited for and goes with this local.
    if (!(child.options == options)) {
        QTest::qFail("the desktop child was started ahead with other options", __FILE__, __LINE__);
        return false;
    }
    child.child->finish(childTimeoutMs, QStringLiteral("desktop test not run: "));
    // Always false in the parent, whatever the child's outcome, which finish has reported already.
    return false;
}

// The wrapper exports TWC_DESKTOP_WM_PID only when it started openbox; unset, the value reads as 0
// and nothing is stopped.
WindowManagerStopped::WindowManagerStopped()
    : _pid(qEnvironmentVariableIntValue("TWC_DESKTOP_WM_PID"))
{
    // If SIGSTOP cannot be sent, _pid is cleared so isValid is false and the destructor sends
    // nothing.
    if (_pid > 0 && ::kill(static_cast<pid_t>(_pid), SIGSTOP) != 0) {
        _pid = 0;
    }
}

WindowManagerStopped::~WindowManagerStopped()
{
    // Resumes the window manager; if the test ends before this runs, the wrapper sends SIGCONT
    // after killing it so it can end.
    if (_pid > 0) {
        ::kill(static_cast<pid_t>(_pid), SIGCONT);
    }
}

QList<QJsonObject> receivedNotifications()
{
    QList<QJsonObject> result;
    // Outside a child with notifications the variable is empty, the open fails and the list is
    // empty.
    QFile log(qEnvironmentVariable(notifyLogVariable));
    if (!log.open(QIODevice::ReadOnly)) {
        return result;
    }
    while (!log.atEnd()) {
        // One JSON object per line, as the service program appends them; blank lines are skipped,
        // and a line that does not parse as an object still adds an empty object, keeping the
        // count.
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty()) {
            result.append(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

} // namespace TestUtils
