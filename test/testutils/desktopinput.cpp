#include "desktopinput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace TestUtils::DesktopInput {

namespace {
    QString tool() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

    // Runs xdotool, handling the application's events meanwhile: the events it sends may need
    // an answer from this process (a grab, a focus change) before it ends.
    void run(const QStringList &arguments)
    {
        const QString program = tool();
        if (program.isEmpty()) {
            QTest::qFail("xdotool is not installed", __FILE__, __LINE__);
            return;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const QDeadlineTimer deadline(20000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            QTest::qFail("xdotool did not finish", __FILE__, __LINE__);
            return;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("xdotool %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        }
    }
} // namespace

bool available()
{
    return !tool().isEmpty();
}

void settle(int ms)
{
    QTest::qWait(ms);
}

void typeText(const QString &text)
{
    // One key per call: a user's keys arrive one after another, each handled before the next.
    for (const QChar c : text) {
        run({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--"), QString(c) });
        settle(30);
    }
}

void pressKeys(const QString &keys)
{
    run({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--"), keys });
    settle();
}

void moveMouse(QPoint globalPosition)
{
    run({ QStringLiteral("mousemove"), QString::number(globalPosition.x()), QString::number(globalPosition.y()) });
    settle();
}

void moveMouseTo(QWindow *window, QPoint position)
{
    moveMouse(window->mapToGlobal(position));
}

void moveMouseTo(QWidget *widget, QPoint position)
{
    moveMouse(widget->mapToGlobal(position));
}

void click(int button)
{
    run({ QStringLiteral("click"), QString::number(button) });
    settle();
}

void clickAt(QWindow *window, QPoint position, int button)
{
    moveMouseTo(window, position);
    click(button);
}

void clickAt(QWidget *widget, QPoint position, int button)
{
    moveMouseTo(widget, position);
    click(button);
}

} // namespace TestUtils::DesktopInput
