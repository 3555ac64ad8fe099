#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace TWC {

// Starts update checks. This build has no update server, so it never checks; its signals
// stay silent.
class UpdaterScheduler : public QObject
{
    Q_OBJECT

public:
    explicit UpdaterScheduler(QObject *parent = nullptr);

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();
};

} // namespace TWC
