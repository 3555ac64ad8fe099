#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// TWC_BENCH_PERF_CTL names the control fifo of "perf record -D -1 --control fifo:...", so that
// a profile holds the measured runs only, not the preparation of what they work on;
// TWC_BENCH_PERF_CASE limits it to the cases whose label contains it.
inline void perfControl(const char *command, const char *label = "")
{
    static const QByteArray fifo = qgetenv("TWC_BENCH_PERF_CTL");
    static const QByteArray only = qgetenv("TWC_BENCH_PERF_CASE");
    if (fifo.isEmpty() || (!only.isEmpty() && !QByteArray(label).contains(only))) {
        return;
    }
    QFile control(QString::fromLocal8Bit(fifo));
    if (control.open(QIODevice::WriteOnly)) {
        control.write(command);
    }
}
