#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace TWC {

// One queued row of the client status store: a problem and how often it occurred since the
// last report. A plain value.
struct ClientStatusReportingRecord
{
    QByteArray name; // the status's report name
    qint32 status = -1; // a ClientStatusReportingStatus value
    quint64 count = 1;
    quint64 lastOccurrence = 0; // milliseconds since 1970-01-01 UTC

    bool isValid() const { return status >= 0 && !name.isEmpty() && lastOccurrence != 0; }
};

} // namespace TWC
