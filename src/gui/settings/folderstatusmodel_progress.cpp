// The folder rows' progress and waiting texts, from the folders' progress reports and from their
// places in the registry's queue.

#include "settings/folderstatusmodel.h"

#include "engine/progressinfo.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "utility.h"

#include <QWidget>

#include <cmath>

namespace TWC {

// Only column 0 of the row is announced, and only for the text and tooltip roles, so views re-read
// just the progress texts and not the row's other data.
void FolderStatusModel::announceProgress(int row)
{
    const auto idx = index(row, 0);
    emit dataChanged(idx, idx, { ItemTextRole, Qt::ToolTipRole });
}

// Turns one progress report into the row's overall text, item text and percent, and counts
// warnings. Discovery with a folder name and reconciling set only the overall text and return at
// once, so the item text and percent keep their last values until a later report.
void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // Reports that arrive while the page is hidden are dropped: the row keeps its last texts.
    auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible()) {
        return;
    }
    // The folder is taken from sender(), so this slot works only when a Folder's signal calls it;
    // for any other caller the row is not found and the report is ignored.
    const int row = folderRow(qobject_cast<Folder *>(sender()));
    if (row < 0) {
        return;
    }
    auto &pi = _folders[row]._progress;

    // _etaShown belongs to the model, not to a row, and is cleared at each sync start so a new
    // sync begins without a time left.
    if (progress.status() == ProgressInfo::Starting) {
        _etaShown = false;
    }
    // Discovering with both folder names empty falls through and is handled like any other report
    // below.
    if (progress.status() == ProgressInfo::Discovering) {
        if (!progress._discoveringRemoteFolder.isEmpty()) {
            pi._overallText = tr("Checking for changes in remote \"%1\"").arg(progress._discoveringRemoteFolder);
            announceProgress(row);
            return;
        }
        if (!progress._discoveringLocalFolder.isEmpty()) {
            pi._overallText = tr("Checking for changes in local \"%1\"").arg(progress._discoveringLocalFolder);
            announceProgress(row);
            return;
        }
    }
    if (progress.status() == ProgressInfo::Reconciling) {
        pi._overallText = tr("Syncing local and remote changes");
        announceProgress(row);
        return;
    }

    // The count grows by one for each report whose last finished item is of a warning kind; it is
    // cleared only when slotFolderSyncStateChange replaces the row's progress.
    if (!progress._lastFinishedItem.isEmpty() && Progress::isWarningKind(progress._lastFinishedItem._status)) {
        pi._warningCount++;
    }

    // The first running item is taken, then any size-dependent item larger than the largest seen
    // so far replaces it. Example: A (size 0, not size-dependent), B (10 MB), C (4 MB) gives A
    // first, then B, and C does not replace B. With no running items the last finished item stays
    // and counts as fully done.
    SyncFileItem curItem = progress._lastFinishedItem;
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList allFilenames;
    for (const auto &running : progress._runningItems) {
        if (curItemProgress == -1
            || (ProgressInfo::isSizeDependent(running.item) && biggerItemSize < running.item._size)) {
            curItemProgress = running.progress.completed();
            curItem = running.item;
            biggerItemSize = running.item._size;
        }
        // Bandwidth is summed per direction; every item that is not Up counts as download.
        const auto bandwidth = static_cast<quint64>(progress.fileProgress(running.item).bandwidth);
        if (running.item._direction == SyncFileItem::Up) {
            estimatedUpBw += bandwidth;
        } else {
            estimatedDownBw += bandwidth;
        }
        // At most the first two running items are named, by the part after their last '/'.
        if (allFilenames.size() < 2) {
            allFilenames.append(QStringLiteral("\"%1\"").arg(running.item._file.section(QLatin1Char('/'), -1)));
        }
    }
    if (curItemProgress == -1) {
        curItemProgress = curItem._size;
    }

    const QString itemFileName = curItem._file;
    const QString kindString = Progress::asActionString(curItem);

    QString fileProgressString;
    // While any bandwidth is measured, the text names up to two files and the speeds; otherwise it
    // shows the chosen item's bytes done of its size. An item that is not size-dependent and has
    // no action string leaves the item text empty.
    if (ProgressInfo::isSizeDependent(curItem)) {
        if (estimatedUpBw > 0 || estimatedDownBw > 0) {
            fileProgressString = tr("%1 %2 …").arg(kindString, allFilenames.join(QStringLiteral(", ")));
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("\u2193 %1/s").arg(Utility::octetsToString(static_cast<qint64>(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("\u2191 %1/s").arg(Utility::octetsToString(static_cast<qint64>(estimatedUpBw))));
            }
        } else {
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(curItem._size));
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    pi._itemText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    const qint64 completedFile = progress.completedFiles();
    const qint64 currentFile = progress.currentFile();
    // qMax keeps each total at least the current value, so a text such as "file 5 of 4" cannot
    // appear.
    const qint64 totalFileCount = qMax(currentFile, progress.totalFiles());
    const qint64 totalSize = qMax(completedSize, progress.totalSize());

    QString overallSyncString;
    if (totalSize > 0 && completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const auto msecRemaining = progress.totalProgress().eta;
        // No time is shown until a non-zero ETA arrives; once one has been shown in this sync, a
        // later zero ETA gives "A few seconds left" rather than dropping the time. The first arg
        // call fills %1 and %2, the next two fill %3 and %4, and the duration fills %5.
        if (progress.trustEta() && (msecRemaining != 0 || _etaShown)) {
            _etaShown = true;
            if (msecRemaining != 0) {
                overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                        .arg(s1, s2)
                                        .arg(currentFile)
                                        .arg(totalFileCount)
                                        .arg(Utility::durationToDescriptiveString1(msecRemaining));
            } else {
                overallSyncString = tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
            }
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (totalFileCount > 0 && currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi._overallText = overallSyncString;

    int overallPercent = 0;
    if (totalFileCount > 0) {
        // Bytes and files share one ratio, each file counting as one unit. Example: 500 of 1000
        // bytes and 2 of 4 files give 502/1004, about 0.5, so 50. With a file count of 0 the
        // percent stays 0 even if bytes are known.
        const double ratio = double(completedSize + completedFile) / double(totalSize + totalFileCount);
        overallPercent = qBound(0, static_cast<int>(std::lround(ratio * 100.0)), 100);
    }
    pi._overallPercent = overallPercent;
    announceProgress(row);
}

// Sets the row's waiting text from the folder's sync state. Success, Problem, Error or a folder
// that cannot sync clear the row's progress, warning count included; other running states keep it.
// NotYetStarted adds the folder's queue index to the number of other folders syncing: index 1 with
// one other running gives "Waiting for 2 other folder(s)". A folder absent from the queue has
// index -1, so with none running the text is "About to start syncing".
void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const int row = folderRow(folder);
    if (row < 0) {
        return;
    }
    auto &pi = _folders[row]._progress;
    const auto state = folder->syncResult().status();
    auto *folderMan = FolderMan::instance();
    if (!folder->canSync() || state == SyncResult::Success || state == SyncResult::Problem || state == SyncResult::Error) {
        pi = FolderProgress();
    } else if (state == SyncResult::NotYetStarted) {
        int pos = static_cast<int>(folderMan->scheduleQueue().indexOf(folder));
        for (auto *other : folderMan->map()) {
            if (other != folder && other->isSyncRunning()) {
                ++pos;
            }
        }
        pi = FolderProgress();
        pi._overallText = pos > 0 ? tr("Waiting for %n other folder(s) …", "", pos) : tr("About to start syncing");
    } else if (state == SyncResult::SyncPrepare) {
        pi = FolderProgress();
        pi._overallText = tr("Preparing to sync …");
    }

    // Every state change refreshes the row in all roles, whichever branch ran above.
    slotUpdateFolderState(folder);

    // The row's children are fetched again only after a Success or Problem sync that reports a
    // changed folder structure.
    if (folder->syncResult().folderStructureChanged() && (state == SyncResult::Success || state == SyncResult::Problem)) {
        refetch(index(row, 0));
    }
}

// A change in the queue can move every waiting folder's position, so all folders are recomputed,
// each emitting its own row change.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (auto *folder : FolderMan::instance()->map()) {
        slotFolderSyncStateChange(folder);
    }
}

// Every row is scanned rather than stopping at the first match, so each row that holds this folder
// is refreshed.
void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder) {
        return;
    }
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            const auto idx = index(row, 0);
            emit dataChanged(idx, idx);
        }
    }
}

} // namespace TWC
