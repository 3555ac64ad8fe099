/*
 * Keeps the counters of one sync run. adjustTotalsForFile grows the item and byte totals, and
 * setProgressItem and setProgressComplete track running and finished transfers.
 * recomputeCompletedSize rebuilds the byte count from both. A one-second timer feeds each counter
 * a speed sample and raises the peak rates, and totalProgress mixes the byte-based remaining time
 * with one drawn from those peaks. The Progress namespace turns an item's instruction and
 * direction into translated words.
 */
#include "engine/progressinfo.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TWC {

using namespace TundroEnums;

namespace {
// Starting peaks give optimisticEta rates to divide by before any speed is measured; reset()
// restores them, and updateEstimates only raises them.
constexpr double initialPeakFilesPerSecond = 10.0;
constexpr double initialPeakBytesPerSecond = 2000000.0;

// Byte counts come from the server and the file system; a sum of several near the 64-bit limit
// must not wrap into a negative total.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // On overflow both addends share a sign, so the sign of b picks the limit: max + 1 gives max,
    // and min + (-1) gives min.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

// Remaining times are read as signed milliseconds by some windows: keep them within both
// ranges, and never let a NaN or a negative double turn into an arbitrary unsigned value.
quint64 toEta(double milliseconds)
{
    constexpr auto limit = static_cast<double>(std::numeric_limits<qint64>::max());
    // Written as !(x > 0) so that NaN, which compares false with everything, also yields 0.
    if (!(milliseconds > 0.0)) {
        return 0;
    }
    // The double limit rounds to 2^63, one past the qint64 maximum, so >= catches every value the
    // cast could not hold.
    if (milliseconds >= limit) {
        return static_cast<quint64>(std::numeric_limits<qint64>::max());
    }
    return static_cast<quint64>(milliseconds);
}

// A speed near the 64-bit limit rounds up to 2^63 in double, one past what qint64 holds.
qint64 toBandwidth(double speed)
{
    constexpr auto limit = static_cast<double>(std::numeric_limits<qint64>::max());
    if (!(speed > 0.0)) {
        return 0;
    }
    return speed >= limit ? std::numeric_limits<qint64>::max() : static_cast<qint64>(speed);
}
} // namespace

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    // The count never passes the total. _lastCompleted is pulled down with it, so the next
    // update() sees no negative difference when the count goes back.
    _completed = std::min(completed, _total);
    _lastCompleted = std::min(_lastCompleted, _completed);
}

void ProgressInfo::Progress::update()
{
    // With weight 1 the first smoothing is 0, so the speed is the raw difference. The weight then
    // decays by 0.7 per call, so smoothing runs 0, 0.27, 0.459, and so on towards 0.9.
    const double smoothing = 0.9 * (1.0 - _startupWeight);
    _startupWeight *= 0.7;
    qint64 difference = 0;
    if (__builtin_sub_overflow(_completed, _lastCompleted, &difference)) {
        difference = std::numeric_limits<qint64>::max();
    }
    _speed = smoothing * _speed + (1.0 - smoothing) * static_cast<double>(difference);
    _lastCompleted = _completed;
}

qint64 ProgressInfo::Progress::remaining() const
{
    qint64 result = 0;
    if (__builtin_sub_overflow(_total, _completed, &result)) {
        return std::numeric_limits<qint64>::max();
    }
    return result;
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates result;
    result.bandwidth = toBandwidth(_speed);
    if (_speed != 0.0) {
        // Whole seconds, as the windows show them; rounded in double so no step can wrap.
        const double remainingBytes = std::max(0.0, static_cast<double>(remaining()));
        // Example: 5,000,000 bytes left at 2,000,000 per second gives 2.5, which rounds to 3, so
        // the eta is 3000 ms.
        result.eta = toEta(std::round(remainingBytes / _speed) * 1000.0);
    }
    return result;
}

ProgressInfo::ProgressInfo()
{
    connect(&_estimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _status = Starting;
    _runningItems.clear();
    _discoveringRemoteFolder.clear();
    _discoveringLocalFolder.clear();
    _bytesProgress = Progress();
    _filesProgress = Progress();
    _finishedBytes = 0;
    _peakBytesPerSecond = initialPeakBytesPerSecond;
    _peakFilesPerSecond = initialPeakFilesPerSecond;
    _estimatesTimer.stop();
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _estimatesTimer.start(1000);
}

bool ProgressInfo::isUpdatingEstimates() const
{
    return _estimatesTimer.isActive();
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!item.changesFiles()) {
        return;
    }
    _filesProgress._total = saturatingAdd(_filesProgress._total, item._affectedItems);
    // Every item that changes files adds to the item total, but only size-dependent ones add to
    // the byte total: directories, deletions and virtual files move no bytes.
    if (isSizeDependent(item)) {
        _bytesProgress._total = saturatingAdd(_bytesProgress._total, item._size);
    }
}

qint64 ProgressInfo::currentFile() const
{
    // Running items count as current, so with 3 finished and 2 running this reports 5.
    return completedFiles() + _runningItems.size();
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!item.changesFiles()) {
        return;
    }
    // operator[] creates the entry on the first report for a path and reuses it on later ones,
    // keeping its speed history.
    auto &entry = _runningItems[item._file];
    entry.item = item;
    entry.progress._total = item._size;
    entry.progress.setCompleted(completed);
    recomputeCompletedSize();
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!item.changesFiles()) {
        return;
    }
    // The running entry goes before the recompute and its size moves into _finishedBytes, so its
    // bytes are counted once.
    _runningItems.remove(item._file);
    _filesProgress.setCompleted(saturatingAdd(_filesProgress._completed, item._affectedItems));
    if (isSizeDependent(item)) {
        _finishedBytes = saturatingAdd(_finishedBytes, item._size);
    }
    recomputeCompletedSize();
    _lastFinishedItem = item;
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    return _runningItems.value(item._file).progress.estimates();
}

void ProgressInfo::recomputeCompletedSize()
{
    // Rebuilt from scratch on each call. For example, 10 MB finished plus 2 MB and 3 MB in flight
    // gives 15 MB, then clamped to the total.
    qint64 sum = _finishedBytes;
    for (const auto &entry : std::as_const(_runningItems)) {
        if (isSizeDependent(entry.item)) {
            sum = saturatingAdd(sum, entry.progress._completed);
        }
    }
    _bytesProgress.setCompleted(sum);
}

void ProgressInfo::updateEstimates()
{
    _bytesProgress.update();
    _filesProgress.update();
    for (auto &entry : _runningItems) {
        entry.progress.update();
    }
    _peakFilesPerSecond = std::max(_filesProgress._speed, _peakFilesPerSecond);
    _peakBytesPerSecond = std::max(_bytesProgress._speed, _peakBytesPerSecond);
}

quint64 ProgressInfo::optimisticEta() const
{
    const double remainingFiles = std::max(0.0, static_cast<double>(_filesProgress.remaining()));
    const double remainingBytes = std::max(0.0, static_cast<double>(_bytesProgress.remaining()));
    // Items and bytes left are each timed at their peak rate and summed: 20 items at 10/s and
    // 4,000,000 bytes at 2,000,000/s give 2000 + 2000 = 4000 ms.
    return toEta(remainingFiles / _peakFilesPerSecond * 1000.0 + remainingBytes / _peakBytesPerSecond * 1000.0);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const Estimates files = _filesProgress.estimates();
    // With no bytes to move, the item-based estimate is used alone.
    if (_bytesProgress._total == 0) {
        return files;
    }
    Estimates size = _bytesProgress.estimates();

    // While many small items go through and hardly any bytes flow (a run of deletions), the
    // byte-based estimate is far too pessimistic: lean towards the best rates seen.
    const double filesPerSecond = _filesProgress._speed;
    // itemRate runs from 0 at half the peak item rate to 1 at 80% of it. slowTransfer runs from 1
    // at 1% of the peak byte rate to 0 at 10% of it.
    const double itemRate = std::clamp((filesPerSecond - 0.5 * _peakFilesPerSecond) / ((0.8 - 0.5) * _peakFilesPerSecond), 0.0, 1.0);
    const double bytesPerSecond = _bytesProgress._speed;
    const double slowTransfer =
        1.0 - std::clamp((bytesPerSecond - 0.01 * _peakBytesPerSecond) / ((0.1 - 0.01) * _peakBytesPerSecond), 0.0, 1.0);
    // Example: 8 items/s with a peak of 10 gives itemRate 1, and 10,000 B/s with a peak of
    // 2,000,000 gives slowTransfer 1, so the optimistic eta is used whole. At 200,000 B/s
    // slowTransfer is 0 and the byte eta stands.
    const double blend = itemRate * slowTransfer;
    size.eta = toEta((1.0 - blend) * static_cast<double>(size.eta) + blend * static_cast<double>(optimisticEta()));
    return size;
}

bool ProgressInfo::trustEta() const
{
    // Trusted while under 100 times the optimistic estimate. When optimisticEta is 0 it is never
    // trusted, since an unsigned eta is never below 0.
    return totalProgress().eta < 100 * optimisticEta();
}

namespace Progress {

    namespace {
        QString tr(const char *text)
        {
            return QCoreApplication::translate("progress", text);
        }
    }

    QString asResultString(const SyncFileItem &item)
    {
        // Uploads say "Uploaded" whatever the item type; only downloads tell virtual-file creation
        // and dehydration apart.
        const auto transferResult = [&item] {
            if (item._direction == SyncFileItem::Up) {
                return tr("Uploaded");
            }
            if (item._type == ItemTypeVirtualFile) {
                return tr("Virtual file created");
            }
            if (item._type == ItemTypeVirtualFileDehydration) {
                return tr("Replaced by virtual file");
            }
            return tr("Downloaded");
        };
        switch (item._instruction) {
        case TUNDRO_INSTRUCTION_REMOVE:
            return tr("Deleted");
        case TUNDRO_INSTRUCTION_RENAME:
        case TUNDRO_INSTRUCTION_EVAL_RENAME:
            return tr("Moved to %1").arg(item._renameTarget);
        case TUNDRO_INSTRUCTION_NEW:
        case TUNDRO_INSTRUCTION_SYNC:
        case TUNDRO_INSTRUCTION_TYPE_CHANGE:
            return transferResult();
        case TUNDRO_INSTRUCTION_CONFLICT:
            return tr("Server version downloaded, copied changed local file into conflict file");
        case TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT:
            return tr("Server version downloaded, copied changed local file into case conflict conflict file");
        case TUNDRO_INSTRUCTION_IGNORE:
            return tr("Ignored");
        case TUNDRO_INSTRUCTION_STAT_ERROR:
            return tr("Filesystem access error");
        case TUNDRO_INSTRUCTION_ERROR:
            return tr("Error");
        case TUNDRO_INSTRUCTION_UPDATE_METADATA:
            return tr("Updated local metadata");
        case TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA:
            return tr("Updated local virtual files metadata");
        case TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return tr("Updated end-to-end encryption metadata");
        case TUNDRO_INSTRUCTION_NONE:
        case TUNDRO_INSTRUCTION_EVAL:
            break;
        }
        return tr("Unknown");
    }

    QString asActionString(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case TUNDRO_INSTRUCTION_REMOVE:
            return tr("Deleting");
        case TUNDRO_INSTRUCTION_RENAME:
        case TUNDRO_INSTRUCTION_EVAL_RENAME:
            return tr("Moving");
        case TUNDRO_INSTRUCTION_NEW:
        case TUNDRO_INSTRUCTION_SYNC:
        case TUNDRO_INSTRUCTION_TYPE_CHANGE:
        case TUNDRO_INSTRUCTION_CONFLICT:
        case TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT:
            return item._direction == SyncFileItem::Up ? tr("Uploading") : tr("Downloading");
        case TUNDRO_INSTRUCTION_IGNORE:
            return tr("Ignoring");
        case TUNDRO_INSTRUCTION_STAT_ERROR:
        case TUNDRO_INSTRUCTION_ERROR:
            return tr("Error");
        case TUNDRO_INSTRUCTION_UPDATE_METADATA:
            return tr("Updating local metadata");
        case TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA:
            return tr("Updating local virtual files metadata");
        case TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return tr("Updating end-to-end encryption metadata");
        case TUNDRO_INSTRUCTION_NONE:
        case TUNDRO_INSTRUCTION_EVAL:
            break;
        }
        return {};
    }

    bool isWarningKind(SyncFileItem::Status status)
    {
        switch (status) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileIgnored:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            // Every listed status but NoStatus and Success counts as a warning, FileIgnored
            // included; values outside the switch return false.
            return true;
        case SyncFileItem::NoStatus:
        case SyncFileItem::Success:
            break;
        }
        return false;
    }

    bool isIgnoredKind(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FileIgnored;
    }

} // namespace Progress

} // namespace TWC

#include "moc_progressinfo.cpp"
