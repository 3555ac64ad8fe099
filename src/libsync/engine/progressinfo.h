#pragma once

#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace TWC {

// How one folder's sync run is going: phase, item and byte counts, running transfers and the
// speed and remaining-time estimates. The engine owns one for its whole life and lends it to
// its listeners by reference after each change; it is never copied, and the last run's figures
// stay readable until the next reset().
class TWC_SYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Starting = 0,
        Discovering = 1,
        Reconciling = 2,
        Propagating = 3,
        Done = 4,
    };

    struct Estimates
    {
        qint64 bandwidth = 0;
        quint64 eta = 0;
    };

    // One counter with its smoothed per-second speed; the smoothing starts from the raw
    // difference and settles towards a long average so a stalled second does not zero it.
    struct TWC_SYNC_EXPORT Progress
    {
        void setCompleted(qint64 completed);
        void update();
        [[nodiscard]] Estimates estimates() const;
        [[nodiscard]] qint64 completed() const { return _completed; }
        [[nodiscard]] qint64 remaining() const;

        double _speed = 0.0;
        qint64 _lastCompleted = 0;
        double _startupWeight = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        SyncFileItem item;
        Progress progress;
    };

    ProgressInfo();

    void reset();
    [[nodiscard]] Status status() const { return _status; }

    void startEstimateUpdates();
    [[nodiscard]] bool isUpdatingEstimates() const;

    void adjustTotalsForFile(const SyncFileItem &item);

    [[nodiscard]] qint64 totalFiles() const { return _filesProgress._total; }
    [[nodiscard]] qint64 completedFiles() const { return _filesProgress._completed; }
    [[nodiscard]] qint64 currentFile() const;
    [[nodiscard]] qint64 totalSize() const { return _bytesProgress._total; }
    [[nodiscard]] qint64 completedSize() const { return _bytesProgress._completed; }

    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    [[nodiscard]] Estimates fileProgress(const SyncFileItem &item) const;
    [[nodiscard]] Estimates totalProgress() const;
    [[nodiscard]] quint64 optimisticEta() const;
    [[nodiscard]] bool trustEta() const;

    void recomputeCompletedSize();

    // Inline so that the program's windows count bytes exactly as the run does.
    static bool isSizeDependent(const SyncFileItem &item)
    {
        return !item.isDirectory()
            && (item._instruction == TundroEnums::TUNDRO_INSTRUCTION_NEW
                || item._instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC
                || item._instruction == TundroEnums::TUNDRO_INSTRUCTION_CONFLICT
                || item._instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE)
            && item._type != ItemTypeVirtualFile && item._type != ItemTypeVirtualFileDehydration;
    }

    Status _status = Starting;
    QHash<QString, ProgressItem> _runningItems;
    SyncFileItem _lastFinishedItem;
    QString _discoveringRemoteFolder;
    QString _discoveringLocalFolder;

private slots:
    void updateEstimates();

private:
    QTimer _estimatesTimer;
    Progress _bytesProgress;
    Progress _filesProgress;
    qint64 _finishedBytes = 0;
    double _peakFilesPerSecond = 0.0;
    double _peakBytesPerSecond = 0.0;
};

// The user-visible words for an item's outcome, shared by every window that lists items.
namespace Progress {
    TWC_SYNC_EXPORT QString asResultString(const SyncFileItem &item);
    TWC_SYNC_EXPORT QString asActionString(const SyncFileItem &item);
    TWC_SYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
    TWC_SYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);
}

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ProgressInfo)
