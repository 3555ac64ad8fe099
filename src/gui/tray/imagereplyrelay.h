#pragma once

#include <QByteArray>
#include <QObject>

namespace TWC {

// Carries the body of an image reply from the main thread, where the reply is read and
// deleted, to a tray image response on its own thread. Lives on the main thread and deletes
// itself after passing the body on; a response that is gone by then simply gets nothing.
class ImageReplyRelay : public QObject
{
    Q_OBJECT

signals:
    void bodyArrived(const QByteArray &body);
};

} // namespace TWC
