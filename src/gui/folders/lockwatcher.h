#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

namespace TWC {

// Watches local files that another program held locked when a sync met them, and tells when
// each one is free again, so that it is synced then. Owned by the folder registry; it polls
// while it watches a file.
class LockWatcher : public QObject
{
    Q_OBJECT

public:
    explicit LockWatcher(QObject *parent = nullptr);
    ~LockWatcher() override;

    void addFile(const QString &path);
    void setPollInterval(std::chrono::milliseconds interval);
    [[nodiscard]] bool isWatching(const QString &path) const;

signals:
    void fileUnlocked(const QString &path);

private slots:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    // A child, so that tests can see whether it polls.
    QTimer _timer { this };
};

} // namespace TWC
