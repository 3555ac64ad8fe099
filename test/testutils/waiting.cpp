/*
 * Spins a nested event loop, which serves the thread's other timers and events, until a precise
 * single-shot timer quits it.
 */
#include "waiting.h"

#include <QEventLoop>
#include <QTimer>

namespace TestUtils {

void waitPastTimer(int intervalMs)
{
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&later, &QTimer::timeout, &loop, &QEventLoop::quit);
    later.start(2 * intervalMs);
    loop.exec();
}

} // namespace TestUtils
