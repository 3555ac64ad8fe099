#include "sessionchild.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QTest>

namespace TestUtils {

namespace {
    constexpr int unavailableExitCode = 77;

    // A child's log runs to thousands of lines, and a runner may keep only its start: the
    // failures and where they were come first.
    QByteArray failuresFirst(const QByteArray &output)
    {
        QByteArray failures;
        bool inFailure = false;
        for (const QByteArray &line : output.split('\n')) {
            // A failure's own lines (the compared values, where it was) are indented below it.
            inFailure = line.startsWith("FAIL!") || line.startsWith("QFATAL") || (inFailure && line.startsWith("   "));
            if (inFailure) {
                failures += line + '\n';
            }
        }
        if (failures.isEmpty()) {
            return output;
        }
        return "the child's failures:\n" + failures + "the child's whole output:\n" + output;
    }
}

SessionChild::SessionChild(
    const QString &what, const QString &dbus, const char *wrapper, const char *testFunction, QProcessEnvironment environment)
    : _what(what)
{
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(dbus, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(wrapper),
                             QCoreApplication::applicationFilePath(), QString::fromLatin1(testFunction) });
}

SessionChild::~SessionChild()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished();
    }
}

void SessionChild::finish(int timeoutMs, const QString &unavailable)
{
    // A child that ended while the parent's event loop ran is finished already, which
    // waitForFinished answers with false.
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs)) {
        _process.kill();
        _process.waitForFinished();
        // The end of what the child wrote says where it hung.
        const QString message = _what + QStringLiteral(" child did not finish; its last output:\n")
            + QString::fromLocal8Bit(_process.readAll().right(4000));
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
        return;
    }
    const QByteArray output = _process.readAll();
    if (_process.exitStatus() == QProcess::NormalExit && _process.exitCode() == unavailableExitCode) {
        reportUnavailable(unavailable + QString::fromLocal8Bit(output), __FILE__, __LINE__);
        return;
    }
    if (_process.exitStatus() != QProcess::NormalExit || _process.exitCode() != 0) {
        QTest::qFail(failuresFirst(output).constData(), __FILE__, __LINE__);
    }
}

} // namespace TestUtils
