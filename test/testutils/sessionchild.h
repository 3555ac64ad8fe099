#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace TestUtils {

// One test function of this binary running again inside a private D-Bus session
// (dbus-run-session at `dbus`), through a shell `wrapper` that sets the session up and then
// starts "$0" "$@" (the binary and the function). It starts at construction; finish() waits
// for it, so that several children can run side by side.
class SessionChild
{
public:
    SessionChild(const QString &what, const QString &dbus, const char *wrapper, const char *testFunction, QProcessEnvironment environment);
    ~SessionChild();

    SessionChild(const SessionChild &) = delete;
    SessionChild &operator=(const SessionChild &) = delete;

    // Waits for the child and reports its outcome where the caller stands: a failed or hung
    // child as a failure, exit code 77 (the wrapper could not set the session up) with
    // reportUnavailable, `unavailable` before the child's output. `what` names the child in
    // messages.
    void finish(int timeoutMs, const QString &unavailable);

private:
    QString _what;
    QProcess _process;
};

} // namespace TestUtils
