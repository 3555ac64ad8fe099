/*
 * Tree model behind the folder list and its selective-sync choices. The top level has one row per
 * folder of the account, sorted case-insensitively by remote path, then an add-folder row, which
 * is left out when the theme allows a single sync folder and one exists. Below a folder are
 * `FolderNode` children. Every child index carries, as its internal pointer, the node of its
 * parent, and top-level indexes carry null; a node with a label shows a single loading row.
 * Checkbox edits spread up and down the tree in `setData` and mark the model dirty. The apply slot
 * turns the check tree into each folder journal's black and white lists, asks for rediscovery of
 * what changed, and rebuilds the model.
 */
#include "settings/folderstatusmodel.h"

#include "accounts/accountstate.h"
#include "asserts.h"
#include "config/theme.h"
#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "vfs.h"

#include <QIcon>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderStatus, "vantory.gui.folder.model", QtInfoMsg)

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

void FolderStatusModel::setAccountState(const AccountState *state)
{
    // Callers must pass an account state with an account; every later method reads `_accountState`
    // without checking the account.
    TWC_ASSERT_X(state && state->account(), "setAccountState needs an account state with an account");
    // `Qt::UniqueConnection` keeps repeated calls, such as each `resetFolders`, from stacking
    // duplicate connections.
    if (auto *e2e = state->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::initializationFinished, this, &FolderStatusModel::e2eInitializationFinished,
            Qt::UniqueConnection);
    }

    // The whole tree is thrown away inside one reset, so unapplied check changes and loaded
    // sub-folders are lost, and `_dirty` goes back to false.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _accountState = state;

    auto *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
        Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
        Qt::UniqueConnection);

    for (auto *folder : folderMan->map()) {
        if (folder->accountState() != state) {
            continue;
        }
        FolderNode node;
        node._name = folder->alias();
        node._path = QStringLiteral("/");
        node._folder = folder;
        // Top-level nodes start at path "/" and partially checked.
        node._checkState = Qt::PartiallyChecked;
        _folders.append(node);
        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
    }

    std::sort(_folders.begin(), _folders.end(), [](const FolderNode &a, const FolderNode &b) {
        return a._folder->shortGuiRemotePathOrAppName().compare(b._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive)
            < 0;
    });
    // `_pathIdx` records each node's row, so it is set only after sorting; `parent()` rebuilds
    // indexes from it.
    for (int row = 0; row < _folders.size(); ++row) {
        _folders[row]._pathIdx = { row };
    }

    endResetModel();
    emit dirtyChanged();

    // Listing starts only after the reset ends, for every folder that `canFetchMore` accepts, so
    // the views already know the new rows.
    for (int row = 0; row < _folders.size(); ++row) {
        const auto idx = index(row, 0);
        if (canFetchMore(idx)) {
            fetchMore(idx);
        }
    }
}

void FolderStatusModel::resetFolders()
{
    // Rebuilds from the current account state, discarding unapplied choices.
    setAccountState(_accountState);
}

FolderStatusModel::ItemKind FolderStatusModel::itemKind(const QModelIndex &index) const
{
    // A non-null pointer means a child row. Its kind depends on the parent node: a node with a
    // label has only the loading row. At the top, with two folders, rows 0 and 1 are folders and
    // row 2 is the add-folder row.
    if (const auto *parentNode = static_cast<const FolderNode *>(index.internalPointer())) {
        return parentNode->hasLabel() ? ItemKind::LoadingItem : ItemKind::SubFolderItem;
    }
    return index.row() < _folders.size() ? ItemKind::FolderItem : ItemKind::AddFolderItem;
}

// The pointer returned points into `_folders` or into a parent's `_subs` vector, so it stays valid
// only while that vector is not resized. Loading rows, the add-folder row and out-of-range rows
// give null.
FolderStatusModel::FolderNode *FolderStatusModel::nodeForIndex(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return nullptr;
    }
    if (auto *parentNode = static_cast<FolderNode *>(index.internalPointer())) {
        if (parentNode->hasLabel() || index.row() >= parentNode->_subs.size()) {
            return nullptr;
        }
        return &parentNode->_subs[index.row()];
    }
    if (index.row() >= _folders.size()) {
        return nullptr;
    }
    return const_cast<FolderNode *>(&_folders.at(index.row()));
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // Top-level indexes carry a null pointer; `itemKind` then tells folder rows from the
        // add-folder row by row number.
        return createIndex(row, column, nullptr);
    }
    switch (itemKind(parent)) {
    case ItemKind::FolderItem:
        if (parent.row() >= _folders.size()) {
            return {};
        }
        // Children of a folder row carry a pointer to that folder's node.
        return createIndex(row, column, const_cast<FolderNode *>(&_folders.at(parent.row())));
    case ItemKind::SubFolderItem: {
        auto *parentNode = static_cast<FolderNode *>(parent.internalPointer());
        if (parent.row() >= parentNode->_subs.size()) {
            return {};
        }
        auto *node = &parentNode->_subs[parent.row()];
        // A child of a sub-folder carries a pointer to the sub-folder's own node. Any row is
        // accepted while the node has a label, because `rowCount` then reports its one loading
        // row.
        if (!node->hasLabel() && row >= node->_subs.size()) {
            return {};
        }
        return createIndex(row, column, node);
    }
    case ItemKind::AddFolderItem:
    case ItemKind::LoadingItem:
        return {};
    }
    return {};
}

QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid()) {
        return {};
    }
    const auto kind = itemKind(child);
    if (kind == ItemKind::FolderItem || kind == ItemKind::AddFolderItem) {
        return {};
    }
    const auto *parentNode = static_cast<const FolderNode *>(child.internalPointer());
    // `_pathIdx` of the parent node lists its row at each level from the top. For {1, 3}, the
    // child's parent is row 3 under the node of `_folders[1]`, found by walking every index except
    // the last.
    const auto &pathIdx = parentNode->_pathIdx;
    TWC_ASSERT_X(pathIdx.at(0) < _folders.count(), "pathIdx.at(0) < _folders.count()");
    // A single entry means the parent is a top-level folder row, whose index carries null.
    if (pathIdx.size() == 1) {
        return createIndex(pathIdx.at(0), 0, nullptr);
    }
    const FolderNode *info = &_folders.at(pathIdx.at(0));
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        TWC_ASSERT_X(pathIdx.at(i) < info->_subs.count(), "pathIdx.at(i) < info->_subs.count()");
        info = &info->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.last(), 0, const_cast<FolderNode *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // Without the single-folder rule, there is always one extra row for adding a folder, even
        // when there are no folders.
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty()) {
            return static_cast<int>(_folders.size());
        }
        return static_cast<int>(_folders.size()) + 1;
    }
    const auto *node = nodeForIndex(parent);
    if (!node) {
        return 0;
    }
    // A node with a label has one row, the loading or error text.
    if (node->hasLabel()) {
        return 1;
    }
    return static_cast<int>(node->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        return true;
    }
    const auto *node = nodeForIndex(parent);
    if (!node) {
        return false;
    }
    // A node not yet listed reports children, so the view shows an expander and can ask for more.
    // Once listed, only real sub-folders count, and the add-folder row (with no node) has none.
    return !node->_listed || !node->_subs.isEmpty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid()) {
        return {};
    }
    const bool connected = _accountState->isConnected();
    switch (itemKind(index)) {
    case ItemKind::FolderItem:
        // Folder rows can be clicked but not selected or checked; their check state lives on their
        // node only for spreading to sub-folders.
        return Qt::ItemIsEnabled;
    case ItemKind::SubFolderItem: {
        const auto *node = nodeForIndex(index);
        // Without selective sync a sub-folder shows no checkbox.
        if (node && node->_folder && !node->_folder->supportsSelectiveSync()) {
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        }
        // An encrypted sub-folder whose server lacks client-side encryption keeps its checkbox but
        // is not enabled, so it cannot be toggled.
        if (node && node->_encrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable()) {
            return Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        }
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    }
    case ItemKind::AddFolderItem:
        // The add-folder row is enabled only while connected, matching its tooltip.
        return connected ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled : Qt::ItemNeverHasChildren;
    case ItemKind::LoadingItem:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return {};
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole) {
        return {};
    }
    const bool connected = _accountState && _accountState->isConnected();
    switch (itemKind(index)) {
    case ItemKind::FolderItem: {
        const auto *node = nodeForIndex(index);
        return node ? folderRowData(*node, role) : QVariant();
    }
    case ItemKind::SubFolderItem: {
        const auto *node = nodeForIndex(index);
        return node ? subFolderRowData(index, *node, role) : QVariant();
    }
    case ItemKind::AddFolderItem:
        if (role == AddFolderRole) {
            return true;
        }
        if (role == Qt::ToolTipRole) {
            return connected ? tr("Click this button to add a folder to synchronize.")
                             : tr("You need to be connected to add a folder");
        }
        return {};
    case ItemKind::LoadingItem: {
        if (role != Qt::DisplayRole) {
            return {};
        }
        const auto *parentNode = static_cast<const FolderNode *>(index.internalPointer());
        // A failed listing shows a fixed message followed, on the next line, by the listing error.
        if (parentNode->_listFailed) {
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                + parentNode->_listError);
        }
        return tr("Fetching folder list from server …");
    }
    }
    return {};
}

QVariant FolderStatusModel::folderRowData(const FolderNode &node, int role) const
{
    auto *folder = node._folder;
    if (!folder) {
        return {};
    }
    const bool connected = _accountState && _accountState->isConnected();
    const auto result = folder->syncResult();
    const OstrivaTheme guiTheme;
    switch (role) {
    case Qt::ToolTipRole:
        // While progress is reported, the tooltip shows the progress text instead of the status
        // and path.
        if (!node._progress.isNull()) {
            return node._progress._overallText;
        }
        return QString((connected ? Theme::instance()->statusHeaderText(result.status()) : tr("Signed out"))
            + QLatin1Char('\n') + folder->path());
    case AliasRole:
        return folder->alias();
    case TitleRole:
        return folder->shortGuiRemotePathOrAppName();
    case LocalPathRole:
        return folder->shortGuiLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        return result.hasOpenConflicts() ? QStringList { tr("There are unresolved conflicts. Click for details.") }
                                         : QStringList {};
    case ErrorMessagesRole: {
        auto errors = result.errorStrings();
        // Problems with the local path are added as separate messages, one per line of their text.
        const auto single = FolderMan::instance()->checkSingleAccountPath(folder->path());
        if (!single) {
            errors += single.error().split(QLatin1Char('\n'));
        }
        return errors;
    }
    case InfoMessagesRole:
        // The note appears only for virtual files in a mode other than the Windows cloud-files
        // API.
        if (folder->virtualFilesEnabled() && folder->vfs() && folder->vfs()->mode() != Vfs::WindowsCfApi) {
            return QStringList { tr("Virtual file support is enabled.") };
        }
        return QStringList {};
    case PausedRole:
        return folder->syncPaused();
    case StatusIconRole: {
        const auto context = QStringLiteral("cpp");
        // Precedence: signed out, then paused, then the sync status. A finished sync, successful
        // or with problems, shows the warning icon only while conflicts are open.
        if (!connected) {
            return QIcon(guiTheme.syncOfflineIcon(context));
        }
        if (folder->syncPaused()) {
            return QIcon(guiTheme.syncPausedIcon(context));
        }
        switch (result.status()) {
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
        case SyncResult::SyncAbortRequested:
            return QIcon(guiTheme.syncingIcon(context));
        case SyncResult::Success:
        case SyncResult::Problem:
            return QIcon(result.hasOpenConflicts() ? guiTheme.syncWarningIcon(context) : guiTheme.syncSuccessIcon(context));
        default:
            return QIcon(guiTheme.syncErrorIcon(context));
        }
    }
    case ConnectedRole:
        return connected;
    case OverallPercentRole:
        return node._progress._overallPercent;
    case OverallTextRole:
        return node._progress._overallText;
    case ItemTextRole:
        return node._progress._itemText;
    case SyncTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    default:
        return {};
    }
}

QVariant FolderStatusModel::subFolderRowData(const QModelIndex &index, const FolderNode &node, int role) const
{
    const auto *parentNode = static_cast<const FolderNode *>(index.internalPointer());
    // A negative `_size` shows the name alone; otherwise the formatted size is added in
    // parentheses.
    const QString baseText = node._size < 0 ? node._name : tr("%1 (%2)").arg(node._name, Utility::octetsToString(node._size));
    // An undecryptable node counts as broken unless it is unchecked.
    const bool brokenLock = node._undecryptable && node._checkState != Qt::Unchecked;
    switch (role) {
    case Qt::DisplayRole:
        // Under an encrypted parent the extra "Could not decrypt!" text is left out, though the
        // icon and colour still mark it.
        if (brokenLock && !parentNode->_encrypted) {
            return QString(baseText + QStringLiteral(" - ") + tr("Could not decrypt!"));
        }
        return baseText;
    case Qt::ToolTipRole:
        // Escaped and wrapped in `<qt>`, so the name is shown as rich text without being read as
        // markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(baseText) + QStringLiteral("</qt>"));
    case Qt::DecorationRole:
        if (brokenLock) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        if (node._encrypted) {
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        }
        // A non-empty folder that is not itself encrypted but sits under an encrypted ancestor
        // also shows the broken lock.
        if (node._size > 0 && hasEncryptedAncestor(index)) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        return _iconProvider.icon(node._external ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ForegroundRole:
        if (node._undecided || brokenLock) {
            return QColor(Qt::red);
        }
        return {};
    case Qt::CheckStateRole:
        // No check state is returned without selective-sync support, which is why those rows show
        // no checkbox.
        if (node._folder && node._folder->supportsSelectiveSync()) {
            return static_cast<int>(node._checkState);
        }
        return {};
    case FileIdRole:
        return node._fileId;
    case LocalPathRole:
        if (!node._folder) {
            return {};
        }
        // The node's path is added directly to the folder's local path.
        return QString(node._folder->path() + node._path);
    default:
        return {};
    }
}

bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    // Walks up through `parent()` until the invalid root, so the top-level folder row is checked
    // as well.
    for (auto p = parent(index); p.isValid(); p = parent(p)) {
        const auto *node = nodeForIndex(p);
        if (node && node->_encrypted) {
            return true;
        }
    }
    return false;
}

bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole) {
        return QAbstractItemModel::setData(index, value, role);
    }
    auto *node = nodeForIndex(index);
    if (!node) {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // Spreading happens only on a real change. The dirty flag and `dataChanged` are still emitted
    // on every check-state call, including one that changes nothing.
    if (node->_checkState != state) {
        node->_checkState = state;
        const auto parentIndex = parent(index);
        auto *parentNode = nodeForIndex(parentIndex);
        const int childCount = static_cast<int>(node->_subs.size());
        // Checking a node makes the parent Checked when all its children are now checked, or
        // Partial if the parent was Unchecked. It then checks each child. For a parent with three
        // children, checking one makes the parent Partial and checking the last makes it Checked,
        // which may climb further.
        if (state == Qt::Checked) {
            if (parentNode && parentNode->_checkState != Qt::Checked) {
                const bool allChecked = std::all_of(parentNode->_subs.cbegin(), parentNode->_subs.cend(),
                    [](const FolderNode &sub) { return sub._checkState == Qt::Checked; });
                if (allChecked) {
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                } else if (parentNode->_checkState == Qt::Unchecked) {
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
                }
            }
            for (int i = 0; i < childCount; ++i) {
                if (node->_subs.at(i)._checkState != Qt::Checked) {
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
                }
            }
        } else if (state == Qt::Unchecked) {
            if (parentNode && parentNode->_checkState == Qt::Checked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            for (int i = 0; i < childCount; ++i) {
                if (node->_subs.at(i)._checkState != Qt::Unchecked) {
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
                }
            }
        } else if (parentNode && parentNode->_checkState != Qt::PartiallyChecked) {
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
    }
    _dirty = true;
    emit dirtyChanged();
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

QModelIndex FolderStatusModel::indexForFolderPath(const Folder *folder, const QString &path) const
{
    if (!folder) {
        return {};
    }
    // With no slash, the path is empty (the folder row itself) or names a direct child of the
    // folder. Otherwise the part before the last slash is resolved first. For "a/b/" that means
    // "a/b", which gives the same index as "a/b".
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        const auto found = std::find_if(_folders.cbegin(), _folders.cend(), [folder](const FolderNode &n) { return n._folder == folder; });
        if (found == _folders.cend()) {
            return {};
        }
        const auto folderIndex = index(static_cast<int>(found - _folders.cbegin()), 0);
        if (path.isEmpty()) {
            return folderIndex;
        }
        for (int i = 0; i < found->_subs.size(); ++i) {
            if (found->_subs.at(i)._name == path) {
                return index(i, 0, folderIndex);
            }
        }
        return {};
    }
    const auto parentIndex = indexForFolderPath(folder, path.left(slash));
    // A trailing slash returns the parent found. An unknown part anywhere gives an invalid index.
    if (!parentIndex.isValid() || slash == path.size() - 1) {
        return parentIndex;
    }
    const auto *parentNode = nodeForIndex(parentIndex);
    if (!parentNode) {
        return {};
    }
    const auto name = path.mid(slash + 1);
    for (int i = 0; i < parentNode->_subs.size(); ++i) {
        if (parentNode->_subs.at(i)._name == name) {
            return index(i, 0, parentIndex);
        }
    }
    return {};
}

int FolderStatusModel::folderRow(const Folder *folder) const
{
    // Linear search by folder pointer; -1 when the folder is not listed.
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            return row;
        }
    }
    return -1;
}

// -- selective-sync apply and pending big folders ------------------------------------------------

namespace {
    // A list of the folder's journal; nothing, with a warning, when it cannot be read.
    std::optional<QStringList> readSelectiveSyncList(SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        auto list = journal.getSelectiveSyncList(type, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return std::nullopt;
        }
        return list;
    }

    // Walks the folder rows in order. A folder that was never listed while the page was open only
    // loses its undecided list; `step` gets each other one and answers whether to go on.
    bool forEachListedFolder(const QVector<FolderStatusModel::FolderNode> &folders,
        const std::function<bool(const FolderStatusModel::FolderNode &, SyncJournalDb &)> &step)
    {
        for (const auto &node : folders) {
            // Unlisted folders lose their undecided list here before `step` can stop the walk,
            // even when a later folder fails.
            auto &journal = node._folder->journalDb();
            if (!node._listed) {
                journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});
                continue;
            }
            if (!step(node, journal)) {
                return false;
            }
        }
        return true;
    }

    // The folder's next run reads these paths afresh from the server and from disk. A run under
    // way stops first: it would finish with the lists it started with.
    void rediscover(Folder *folder, const QStringList &paths)
    {
        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        for (const auto &path : paths) {
            folder->journalDb().schedulePathForRemoteDiscovery(path);
            folder->schedulePathForLocalDiscovery(path);
        }
    }
} // namespace

QStringList FolderStatusModel::buildExcludedList(const FolderNode &node, const QStringList &oldBlackList) const
{
    // Unchecked gives the node's own path, which covers its whole subtree; Checked gives nothing.
    switch (node._checkState) {
    case Qt::Unchecked:
        return { node._path };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    // A listed partial node is the union of its children's answers. For children "a/" unchecked
    // and "b/" checked, the result is just "a/".
    if (node._listed) {
        for (const auto &sub : node._subs) {
            result += buildExcludedList(sub, oldBlackList);
        }
        return result;
    }
    // Below a folder whose children were never shown the old entries stay as they were; the
    // node's path ends with "/", so a sibling that merely shares the prefix is not carried in.
    for (const auto &entry : oldBlackList) {
        if (entry.startsWith(node._path)) {
            result.append(entry);
        }
    }
    return result;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    // A folder whose black list cannot be read is skipped and the rest still go on.
    forEachListedFolder(_folders, [this](const FolderNode &node, SyncJournalDb &journal) {
        const auto oldBlackList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncBlackList);
        if (!oldBlackList) {
            return true;
        }
        const auto blackList = buildExcludedList(node, *oldBlackList);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool ok = false;
        const auto undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
        const auto blackSet = QSet<QString>(blackList.cbegin(), blackList.cend());
        const auto oldSet = QSet<QString>(oldBlackList->cbegin(), oldBlackList->cend());
        // Whatever was excluded or waiting for a decision but is no longer excluded counts as
        // confirmed and joins the white list. Old {"a/", "b/"} and undecided {"c/"} against new
        // {"a/"} give {"b/", "c/"}.
        const auto confirmed = (oldSet + QSet<QString>(undecided.cbegin(), undecided.cend())) - blackSet;
        if (!confirmed.isEmpty()) {
            auto whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
            if (ok) {
                whiteList += QStringList(confirmed.cbegin(), confirmed.cend());
                journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});

        // Only paths that entered or left the black list are rediscovered, and only then is the
        // folder synced at once.
        const auto changes = (oldSet - blackSet) + (blackSet - oldSet);
        if (!changes.isEmpty()) {
            rediscover(node._folder, QStringList(changes.cbegin(), changes.cend()));
            FolderMan::instance()->scheduleFolderForImmediateSync(node._folder);
        }
        return true;
    });
    // The reset runs in every case, rebuilding the tree from the journals and clearing the dirty
    // flag.
    resetFolders();
}

void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    // A list that cannot be read stops the whole operation, without a reset.
    const bool done = forEachListedFolder(_folders, [](const FolderNode &node, SyncJournalDb &journal) {
        // Any unreadable list stops the walk. Folders already handled keep their changes, later
        // ones stay untouched, and the model is not reset.
        const auto undecided = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncPendingBigFolderList);
        if (!undecided) {
            return false;
        }
        if (undecided->isEmpty()) {
            return true;
        }
        auto blackList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncBlackList);
        if (!blackList) {
            return false;
        }
        // Every undecided folder leaves the black list and joins the white list. Then the pending
        // list is emptied and those paths are rediscovered.
        for (const auto &entry : *undecided) {
            blackList->removeAll(entry);
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, *blackList);

        const auto whiteList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncWhiteList);
        if (!whiteList) {
            return false;
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, *whiteList + *undecided);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});

        rediscover(node._folder, *undecided);
        // The folder is queued for sync normally, not at once as in the apply slot.
        FolderMan::instance()->scheduleFolder(node._folder);
        return true;
    });
    if (done) {
        resetFolders();
    }
}

void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    // Unlike the two slots above, this empties the pending list of every folder, listed or not,
    // before rebuilding.
    for (const auto &node : std::as_const(_folders)) {
        node._folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, {});
    }
    resetFolders();
}

} // namespace TWC

#include "moc_folderstatusmodel.cpp"
