#pragma once

#include "item/syncfileitem.h"
#include "syncfilestatus.h"
#include "twcsynclib.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcStatusTracker)

class SyncEngine;

// The status of every path of one sync folder as a file manager shows it: syncing, up to date,
// warning, error, excluded, and whether it is shared. Learns everything from its engine's
// signals, discovery's silently excluded paths and local touches; for paths outside the current
// run it asks the exclude rules and the journal. Created by the engine, which owns and ends it.
class TWC_SYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    SyncFileStatus fileStatus(const QString &relativePath);

public slots:
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

signals:
    void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus);

private slots:
    void slotAboutToPropagate(TWC::SyncFileItemVector &items);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    // Plain string order, so that everything below "a/" follows "a" before any unrelated key
    // that only lacks the '/'.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const { return lhs.compare(rhs) < 0; }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    static SharedFlag sharedFlagOf(const SyncFileItem &item);
    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
        PathKnownFlag isPathKnown = PathKnown);
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    SyncFileStatus syncCountStatus(const QString &relativePath, SharedFlag sharedFlag);
    void emitStatus(const QString &relativePath, const SyncFileStatus &status);
    void invalidateParentPaths(const QString &path);
    [[nodiscard]] QString getSystemDestination(const QString &relativePath) const;

    SyncEngine *_syncEngine = nullptr;
    ProblemsMap _syncProblems;
    ProblemsMap _silentlyExcludedPaths;
    QSet<QString> _dirtyPaths;
    QHash<QString, int> _syncCount;
};

} // namespace TWC
