#pragma once

#include <QByteArray>
#include <QObject>

namespace TWC {

// Carries the outcome of an image request from the main thread, where the source's account
// is looked up and the reply read and deleted, to a tray image response on its own thread.
// Lives on the main thread and deletes itself after passing the outcome on; a response that
// is gone by then simply gets nothing.
class ImageReplyRelay : public QObject
{
    Q_OBJECT

signals:
    void bodyArrived(const QByteArray &body);
    // No configured account's server holds the source: nothing was requested.
    void noOwner();
};

} // namespace TWC
