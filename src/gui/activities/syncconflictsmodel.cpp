/*
 * Builds the rows of a conflict-resolution list from conflict activities and applies the user's
 * choices. setConflictActivities swaps the activity list inside a model reset and rebuilds one
 * ConflictInfo per activity. Each row asks the folder's journal for the conflict file's base name
 * and reads both files' sizes and dates from disk. setData and the select-all slots change only
 * the two tick flags and keep the two all-selected properties in step with the rows. applySolution
 * turns each row's ticks into a solution and runs a ConflictSolver for every resolvable ticked
 * row, passing the yes-to-all answer on to the next one.
 */
#include "activities/syncconflictsmodel.h"

#include "common/syncjournaldb.h"
#include "dialogs/conflictsolver.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcSyncConflictsModel, "vantory.syncconflictsmodel", QtInfoMsg)

namespace {
    using Roles = SyncConflictsModel::SyncConflictRoles;

    // Whether `path` names something strictly below `root` (both absolute and cleaned).
    bool isStrictlyInside(const QString &path, const QString &root)
    {
        // The added slash stops a sibling with a shared prefix from matching: with root "/a/b" the
        // base is "/a/b/", so "/a/bc/x" fails. The size check rejects the root itself.
        const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        return path.startsWith(base) && path.size() > base.size();
    }

    // Both ticks keep both files, only the conflict copy keeps the local version, and only the
    // existing file keeps the remote one; no tick gives nullopt and the row is skipped.
    std::optional<ConflictSolver::Solution> solutionOf(bool existingSelected, bool conflictSelected)
    {
        if (existingSelected && conflictSelected) {
            return ConflictSolver::KeepBothVersions;
        }
        if (conflictSelected) {
            return ConflictSolver::KeepLocalVersion;
        }
        if (existingSelected) {
            return ConflictSolver::KeepRemoteVersion;
        }
        return std::nullopt;
    }
} // namespace

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // Counts _data while data and setData bound rows by _conflictData; the two stay the same
    // length because updateConflictsData rebuilds one row per activity inside the same reset.
    return parent.isValid() ? 0 : int(_data.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    // Roles outside the enum fall through the switch to an empty QVariant.
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size()) {
        return {};
    }
    const auto &row = _conflictData.at(index.row());
    switch (static_cast<Roles>(role)) {
    case Roles::ExistingFileName:
        return row.existingFileName;
    case Roles::ExistingSize:
        return row.existingSize;
    case Roles::ConflictSize:
        return row.conflictSize;
    case Roles::ExistingDate:
        return row.existingDate;
    case Roles::ConflictDate:
        return row.conflictDate;
    case Roles::ExistingSelected:
        return row.existingSelected;
    case Roles::ConflictSelected:
        return row.conflictSelected;
    case Roles::ExistingPreviewUrl:
        return row.existingPreviewUrl;
    case Roles::ConflictPreviewUrl:
        return row.conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size()) {
        return false;
    }
    switch (static_cast<Roles>(role)) {
    case Roles::ExistingSelected:
        // Only the two tick roles are writable. They go through the select helpers so the
        // all-selected properties follow the rows.
        selectExisting(value.toBool(), index);
        return true;
    case Roles::ConflictSelected:
        selectConflict(value.toBool(), index);
        return true;
    default:
        return false;
    }
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Starting from the base names keeps the standard roles; the added names are the ones QML
    // delegates read.
    auto names = QAbstractListModel::roleNames();
    names[int(Roles::ExistingFileName)] = "existingFileName";
    names[int(Roles::ExistingSize)] = "existingSize";
    names[int(Roles::ConflictSize)] = "conflictSize";
    names[int(Roles::ExistingDate)] = "existingDate";
    names[int(Roles::ConflictDate)] = "conflictDate";
    names[int(Roles::ExistingSelected)] = "existingSelected";
    names[int(Roles::ConflictSelected)] = "conflictSelected";
    names[int(Roles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[int(Roles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return names;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // An equal list returns before the reset, so the user's ticks survive.
    if (_data == conflicts) {
        return;
    }
    // The reset covers both the list swap and the rebuild, so views never see _data and
    // _conflictData of different lengths.
    beginResetModel();
    _data = conflicts;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::updateConflictsData()
{
    // Rebuilding discards all ticks; every new row starts unticked.
    _conflictData.clear();
    _conflictData.reserve(_data.size());
    for (const auto &conflict : std::as_const(_data)) {
        _conflictData.append(conflictInfoOf(conflict));
    }
}

SyncConflictsModel::ConflictInfo SyncConflictsModel::conflictInfoOf(const Activity &conflict) const
{
    auto *folderMan = FolderMan::instance();
    auto *folder = folderMan ? folderMan->folder(conflict.folder) : nullptr;
    // Without FolderMan or a folder of that alias, the row stays default: empty texts and not
    // resolvable, so applySolution skips it.
    if (!folder) {
        qCWarning(lcSyncConflictsModel) << "no Folder instance for" << conflict.folder;
        return {};
    }
    const QString conflictRelative = conflict.file;
    // The journal maps the conflict file's relative path to its base file's relative path. An
    // empty answer leaves existingPath equal to the folder root, which the resolvable check
    // rejects.
    const QString existingRelative = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictRelative.toUtf8()));
    const QDir root(folder->path());
    const QString existingPath = QDir::cleanPath(root.filePath(existingRelative));
    const QString conflictPath = QDir::cleanPath(root.filePath(conflictRelative));
    const QFileInfo existing(existingPath);
    const QFileInfo conflicted(conflictPath);

    const auto sizeText = [this](const QFileInfo &info) {
        // A missing file shows as zero. Sizes use IEC units with two decimals, so 1536 bytes reads
        // "1.50 KiB".
        return _locale.formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat);
    };
    const auto dateText = [](const QFileInfo &info) {
        // A missing file gets an empty date rather than an invalid one.
        return info.exists() ? info.lastModified().toString(Qt::TextDate) : QString();
    };
    const QString rootPath = QDir::cleanPath(folder->path());

    ConflictInfo row;
    row.existingFileName = existing.fileName();
    row.existingSize = sizeText(existing);
    row.conflictSize = sizeText(conflicted);
    row.existingDate = dateText(existing);
    row.conflictDate = dateText(conflicted);
    // The absolute path is appended to a fixed image-provider prefix, so each icon is requested
    // per file path.
    row.existingPreviewUrl = QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + existingPath);
    row.conflictPreviewUrl = QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + conflictPath);
    row.existingFilePath = existingPath;
    row.conflictedFilePath = conflictPath;
    // Without a journal answer the base path is the folder itself; neither it nor anything outside
    // the folder may reach the solver.
    row.resolvable = !existingRelative.isEmpty() && !conflictRelative.isEmpty() && isStrictlyInside(existingPath, rootPath)
        && isStrictlyInside(conflictPath, rootPath) && existingPath != conflictPath;
    return row;
}

void SyncConflictsModel::selectExisting(bool selected, const QModelIndex &index)
{
    // setData has already checked the index, so the row lookup is in range.
    auto &row = _conflictData[index.row()];
    row.existingSelected = selected;
    emit dataChanged(index, index, { int(Roles::ExistingSelected) });
    // Unticking any row clears the all-flag at once. Ticking checks every row and sets it only
    // when none is left unticked: with three rows, two ticked, ticking the third sets it.
    if (!selected && _allExistingsSelected) {
        setAllExistingsSelected(false);
    } else if (selected && !_allExistingsSelected
        && std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictInfo &info) { return info.existingSelected; })) {
        setAllExistingsSelected(true);
    }
}

void SyncConflictsModel::selectConflict(bool selected, const QModelIndex &index)
{
    auto &row = _conflictData[index.row()];
    row.conflictSelected = selected;
    emit dataChanged(index, index, { int(Roles::ConflictSelected) });
    if (!selected && _allConflictingSelected) {
        setAllConflictingSelected(false);
    } else if (selected && !_allConflictingSelected
        && std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictInfo &info) { return info.conflictSelected; })) {
        setAllConflictingSelected(true);
    }
}

void SyncConflictsModel::setAllExistingsSelected(bool selected)
{
    // Emits only on a real change, so repeated calls from the select helpers stay quiet.
    if (_allExistingsSelected != selected) {
        _allExistingsSelected = selected;
        emit allExistingsSelectedChanged();
    }
}

void SyncConflictsModel::setAllConflictingSelected(bool selected)
{
    if (_allConflictingSelected != selected) {
        _allConflictingSelected = selected;
        emit allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    for (auto &row : _conflictData) {
        row.existingSelected = selected;
    }
    // An empty list emits no dataChanged, since there is no valid row range, but the property is
    // still set.
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(Roles::ExistingSelected) });
    }
    setAllExistingsSelected(selected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    for (auto &row : _conflictData) {
        row.conflictSelected = selected;
    }
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(Roles::ConflictSelected) });
    }
    setAllConflictingSelected(selected);
}

void SyncConflictsModel::applySolution()
{
    // Bulk depends on the number of rows, not on how many are ticked.
    const bool bulk = _conflictData.size() > 1;
    bool yesToAll = false;
    for (const auto &row : std::as_const(_conflictData)) {
        const auto solution = solutionOf(row.existingSelected, row.conflictSelected);
        if (!solution) {
            continue;
        }
        if (!row.resolvable) {
            qCWarning(lcSyncConflictsModel) << "Not resolving the conflict" << row.conflictedFilePath
                                            << "whose base file is not known in its folder:" << row.existingFilePath;
            continue;
        }
        qCInfo(lcSyncConflictsModel) << row.existingFilePath << row.conflictedFilePath << *solution;
        // Each row gets its own solver. The yes-to-all answer read back after exec seeds the next
        // solver, so one answer can cover the rest of the rows.
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // The conflict copy is passed as the local version and the base file as the remote one,
        // matching the mapping in solutionOf.
        solver.setLocalVersionFilename(row.conflictedFilePath);
        solver.setRemoteVersionFilename(row.existingFilePath);
        solver.exec(*solution);
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace TWC

#include "moc_syncconflictsmodel.cpp"
