#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace TWC {

// Starts the periodic update checks: the first one shortly after start, then one each
// configured interval. Passes the updater's announcements and restart requests on. A child of
// the application.
class UpdaterScheduler : public QObject
{
    Q_OBJECT

public:
    // `timeDivisor` shortens every delay for tests; the program uses 1.
    explicit UpdaterScheduler(QObject *parent = nullptr, int timeDivisor = 1);

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    [[nodiscard]] int configuredInterval() const;

    QTimer _updateCheckTimer;
    int _timeDivisor;
};

} // namespace TWC
