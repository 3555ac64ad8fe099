#pragma once

#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QLoggingCategory>
#include <QObject>

#include <set>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLocalDiscoveryTracker)

// Remembers which local paths of one synchronised folder changed since they were last
// synced, so that a run reads only those from disk. Each folder owns one.
class TWC_SYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker() = default;

    void addTouchedPath(const QString &path);
    void startSyncFullDiscovery();
    void startSyncPartialDiscovery();
    [[nodiscard]] const std::set<QString> &localDiscoveryPaths() const { return _recordedPaths; }

public slots:
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    std::set<QString> _recordedPaths;
    std::set<QString> _currentSyncPaths;
};

} // namespace TWC
