// The folder list's lazy listing of server sub-folders, one level per request, merged with the
// folder's journal (plain names of encrypted folders, black list, undecided big folders).

#include "settings/folderstatusmodel.h"

#include "accounts/accountstate.h"
#include "asserts.h"
#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "utility.h"
#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"

#include <QNetworkReply>
#include <QTimer>

#include <set>

namespace TWC {

namespace {
    // Names of the dynamic properties set on each listing job: the persistent index of the node
    // being listed, and the per-entry permission and encryption maps gathered while the reply is
    // parsed.
    constexpr auto parentIndexProperty = "tw_parentIndex";
    constexpr auto permissionMapProperty = "tw_permissionMap";
    constexpr auto encryptionMapProperty = "vy_encryptionMap";
    // The loading row is checked for after this delay, but only fetches running longer than the
    // expiry below get one. Since the check fires after the expiry, a listing that is still open
    // at that moment gets the row.
    constexpr int loadingRowDelayMs = 1000;
    constexpr int fetchTimerExpiryMs = 800;
    constexpr int listingTimeoutMs = 60000;

    QByteArray qualified(const QByteArray &ns, const char *name) { return ns + ':' + name; }
}

// A node's rows are either one label row at row 0 (loading or failed) or its _subs, never both.
// This keeps that rule while clearing whichever is present, inside the matching remove brackets.
void FolderStatusModel::FolderNode::resetChildren(FolderStatusModel *model, const QModelIndex &index)
{
    _listed = false;
    if (_fetchingJob) {
        // Disconnecting first keeps a reply from the dropped job from reaching the slots and
        // filling a node that has already been reset.
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _loadingShown = false;
        _listFailed = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, static_cast<int>(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    // While the account is offline nothing is listed. A failed listing also stays failed here, so
    // only refetch clears _listFailed and lists again.
    if (!_accountState || _accountState->state() != AccountState::Connected) {
        return false;
    }
    const auto *node = nodeForIndex(parent);
    return node && !node->_listed && !node->_fetchingJob && !node->_listFailed;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto *node = nodeForIndex(parent);
    if (!node || node->_listed || node->_fetchingJob) {
        return;
    }
    // Clears a leftover label, for example the failed row that canFetchMore lets stay, before the
    // new request starts.
    node->resetChildren(this, parent);

    QString path = node->_folder->remotePathTrailingSlash();
    // The root node ("/") lists the folder's remote path itself. An encrypted node whose mangled
    // path is known must be requested by that mangled path, because the plain path is only local.
    if (node->_path != QLatin1String("/")) {
        path += node->_encrypted && !node->_mangledPath.isEmpty() ? node->_mangledPath : node->_path;
    }

    auto *job = new LsColJob(_accountState->account(), path);
    node->_fetchingJob = job;
    const auto tw = DavNamespaces::tw();
    const auto vy = DavNamespaces::vy();
    job->setProperties({ QByteArrayLiteral("resourcetype"), qualified(tw, "size"), qualified(tw, "permissions"),
        qualified(vy, "is-mount-root"), qualified(tw, "fileid"), qualified(vy, "is-encrypted") });
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // A persistent index follows the node through row inserts and removals elsewhere. It is stored
    // on the job so that the reply slots can find their node again from sender().
    const QPersistentModelIndex persistent(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistent));

    // Each fetch starts its own timer, and each single shot scans all timers. A fetch started 200
    // ms after another is 800 ms old when the first shot fires, so it is not yet expired and waits
    // for its own shot.
    _fetchTimers[persistent].start();
    QTimer::singleShot(loadingRowDelayMs, this, &FolderStatusModel::slotShowFetchProgress);
}

void FolderStatusModel::refetch(const QModelIndex &index)
{
    auto *node = nodeForIndex(index);
    if (!node) {
        return;
    }
    node->resetChildren(this, index);
    fetchMore(index);
}

void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _fetchTimers.begin(); it != _fetchTimers.end();) {
        if (it.value().elapsed() <= fetchTimerExpiryMs) {
            ++it;
            continue;
        }
        // Expired entries are erased whether or not they get a row. A job that already finished
        // has cleared _fetchingJob, so its node gets no loading row.
        const QModelIndex idx = it.key();
        it = _fetchTimers.erase(it);
        auto *node = nodeForIndex(idx);
        if (!node || !node->_fetchingJob) {
            continue;
        }
        // When a label row already exists (a failed row), it is reused instead of inserting a
        // second row 0.
        if (!node->hasLabel()) {
            beginInsertRows(idx, 0, 0);
            node->_loadingShown = true;
            endInsertRows();
        } else {
            node->_loadingShown = true;
        }
    }
}

void FolderStatusModel::gatherProperty(const QString &href, const QMap<QString, QString> &properties,
    const QString &name, const char *mapProperty)
{
    if (!properties.contains(name)) {
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        return;
    }
    // The job's copy is cleared before the write, so the map holds the only reference and is
    // changed in place instead of copied.
    auto map = job->property(mapProperty).toMap();
    job->setProperty(mapProperty, QVariant());
    TWC_ASSERT_X(!href.endsWith(QLatin1Char('/')),
        "LsColXMLParser::parse should remove the trailing slash before calling us.");
    map[href] = properties.value(name);
    job->setProperty(mapProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("permissions"), permissionMapProperty);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("is-encrypted"), encryptionMapProperty);
}

QModelIndex FolderStatusModel::persistentParent(const LsColJob *job) const
{
    return job->property(parentIndexProperty).value<QPersistentModelIndex>();
}

// Runs once per listing job when its sub-folders arrive. It replaces the node's label with one row
// per remaining sub-folder and works out each row's check state and undecided flag from the
// journal.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    TWC_ASSERT_X(job, "job");
    if (!job) {
        return;
    }
    const QModelIndex idx = persistentParent(job);
    auto *parentInfo = nodeForIndex(idx);
    if (!parentInfo) {
        return;
    }
    TWC_ASSERT_X(parentInfo->_fetchingJob == job, "parentInfo->_fetchingJob == job");
    TWC_ASSERT_X(parentInfo->_subs.isEmpty(), "parentInfo->_subs.isEmpty()");

    // Removes the loading or failed row before any sub-folder rows are inserted at row 0.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(idx, 0, 0);
        parentInfo->_listFailed = false;
        parentInfo->_loadingShown = false;
        endRemoveRows();
    }
    parentInfo->_listError.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_listed = true;

    auto *folder = parentInfo->_folder;
    const auto prefix = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    auto &journal = folder->journalDb();
    bool ok = true;
    QStringList blackList;
    // Only a partially checked parent needs the black list. A fully checked or unchecked parent
    // passes its state down unchanged.
    if (parentInfo->_checkState == Qt::PartiallyChecked) {
        blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    }
    bool undecidedOk = false;
    auto undecidedList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &undecidedOk);
    // On a journal error the node stays marked listed but has no rows, so it is not listed again
    // until refetch.
    if (!ok || !undecidedOk) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        emit dataChanged(idx, idx);
        return;
    }

    // Entries strictly below this node: the node's own entry was matched when its parent was
    // listed, and listing its children must not drop it from the list.
    std::set<QString> undecidedSet;
    for (const auto &entry : std::as_const(undecidedList)) {
        // At the root every pending entry counts. Below it, for node "A/", the entries "A/B/" and
        // "A/B/C/" are kept, and "A/" itself and "C/" are not.
        if (parentInfo->_path == QLatin1String("/") || (entry.startsWith(parentInfo->_path) && entry != parentInfo->_path)) {
            undecidedSet.insert(entry);
        }
    }

    const auto permissionMap = job->property(permissionMapProperty).toMap();
    const auto encryptionMap = job->property(encryptionMapProperty).toMap();

    // The first entry of the list is dropped before sorting, so it never becomes a row.
    QStringList sortedSubfolders = list;
    if (!sortedSubfolders.isEmpty()) {
        sortedSubfolders.removeFirst();
    }
    Utility::sortFilenames(sortedSubfolders);

    auto *e2e = _accountState->account()->e2e();
    QVector<FolderNode> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    QVector<int> undecidedIndexes;

    for (const auto &path : std::as_const(sortedSubfolders)) {
        // The folder's remote path is cut off: with prefix "/r/Docs/", the path "/r/Docs/A/" gives
        // "A/".
        const QString relative = path.mid(prefix.size());
        if (folder->isFileExcludedRelative(relative)) {
            continue;
        }
        FolderNode newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        newInfo._pathIdx << static_cast<int>(newSubs.size());
        newInfo._checkState = Qt::Checked;
        const auto withoutSlash = Utility::noTrailingSlashPath(path);
        // An M in the entry's permission string marks the node as external. The encryption flag is
        // set only by the exact value "1".
        newInfo._external = permissionMap.value(withoutSlash).toString().contains(QLatin1Char('M'));
        newInfo._encrypted = encryptionMap.value(withoutSlash).toString() == QLatin1String("1");
        newInfo._path = relative;
        // The undecryptable flag is worked out only at listing time. e2eInitializationFinished
        // lists everything again so that it is updated.
        newInfo._undecryptable = newInfo._encrypted && e2e && !e2e->isInitialized();

        SyncJournalFileRecord rec;
        const auto mangled = Utility::noTrailingSlashPath(relative);
        // The listed relative path is looked up as a mangled name. When a record is found, its
        // plain path gives the display name. When the record is encrypted and has a mangled name,
        // the node keeps the listed path as _mangledPath and the plain path as _path, which
        // fetchMore then uses to request the node's children.
        if (!journal.getFileRecordByE2eMangledName(mangled, &rec)) {
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        }
        if (rec.isValid()) {
            newInfo._name = Utility::noTrailingSlashPath(rec.path()).split(QLatin1Char('/')).last();
            if (rec.isE2eEncrypted() && !rec.e2eMangledName().isEmpty()) {
                newInfo._mangledPath = relative;
                newInfo._path = rec.path();
            }
            if (!newInfo._path.endsWith(QLatin1Char('/'))) {
                newInfo._path += QLatin1Char('/');
            }
        } else {
            newInfo._name = Utility::noTrailingSlashPath(relative).split(QLatin1Char('/')).last();
        }

        const auto infoIt = job->folderInfos.constFind(path);
        if (infoIt != job->folderInfos.cend()) {
            newInfo._size = infoIt->size;
            newInfo._fileId = infoIt->fileId;
        } else {
            // A size of -1 marks a sub-folder whose entry has no folder info.
            newInfo._size = -1;
        }
        // An empty relative path is the folder itself, not a sub-folder. It is skipped only after
        // the lookups above, and it gets no row.
        if (relative.isEmpty()) {
            continue;
        }

        // The lists hold the plain path that apply writes, also for an encrypted sub-folder
        // listed under its mangled name: compare with the node's final path.
        const QString &nodePath = newInfo._path;
        if (parentInfo->_checkState == Qt::Unchecked) {
            newInfo._checkState = Qt::Unchecked;
        } else if (parentInfo->_checkState == Qt::Checked) {
            newInfo._checkState = Qt::Checked;
        } else {
            // An exact match or "/" unchecks the node and ends the search. A longer entry below
            // the node only makes it partially checked, and an exact match later in the list still
            // wins. With the list ["A/B/"], node "A/" is partially checked and node "A/B/" is
            // unchecked.
            for (const auto &entry : std::as_const(blackList)) {
                if (entry == nodePath || entry == QLatin1String("/")) {
                    newInfo._checkState = Qt::Unchecked;
                    break;
                }
                if (entry.startsWith(nodePath)) {
                    newInfo._checkState = Qt::PartiallyChecked;
                }
            }
        }

        // The set is sorted, so lower_bound gives the first entry not below nodePath. Either that
        // entry is the node itself, or, if it starts with nodePath, some undecided folder lies
        // deeper below this row.
        auto it = undecidedSet.lower_bound(nodePath);
        if (it != undecidedSet.end()) {
            if (*it == nodePath) {
                newInfo._undecided = true;
                undecidedSet.erase(it);
            } else if (it->startsWith(nodePath)) {
                // Entries deeper below this row are handled when this row is listed. The row is
                // only offered for expansion, and its entries are taken out so that they are not
                // dropped below.
                undecidedIndexes.append(newInfo._pathIdx.last());
                QString upper = nodePath;
                // Raising the last character gives the end of the prefix range. For "A/B/" the
                // bound is "A/B0", because '0' follows '/', so the erase removes every entry that
                // starts with "A/B/".
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                undecidedSet.erase(it, undecidedSet.lower_bound(upper));
            }
        }
        newSubs.append(newInfo);
    }

    if (!newSubs.isEmpty()) {
        beginInsertRows(idx, 0, static_cast<int>(newSubs.size()) - 1);
        // The nodes are moved in inside the insert brackets, so the view never sees rows that were
        // not announced.
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    } else {
        // No rows arrive to tell the view: without this it keeps the row's expand arrow, and an
        // expanded row that shows nothing.
        emit dataChanged(idx, idx);
    }

    // The rows were inserted above, so index() can resolve these row numbers under idx.
    for (const int row : std::as_const(undecidedIndexes)) {
        emit suggestExpand(index(row, 0, idx));
    }

    // Undecided folders below this one that no listed sub-folder matches are gone from the
    // server or excluded: they leave the list.
    bool changed = false;
    // Only entries that were not matched and still sit below this node remain in the set at this
    // point.
    for (const auto &entry : undecidedSet) {
        changed |= undecidedList.removeAll(entry) > 0;
    }
    if (changed) {
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, undecidedList);
        emit dirtyChanged();
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    TWC_ASSERT_X(job, "job");
    if (!job) {
        return;
    }
    const QModelIndex idx = persistentParent(job);
    auto *parentInfo = nodeForIndex(idx);
    if (!idx.isValid() || !parentInfo) {
        return;
    }
    qCWarning(lcFolderStatus) << "Listing of sub-folders failed:" << reply->errorString() << job->errorString();
    parentInfo->_listError = job->errorString();
    parentInfo->resetChildren(this, idx);
    // A folder that is not found is treated as listed and empty, without a failed row, so no retry
    // is offered.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_listed = true;
        emit dataChanged(idx, idx);
        return;
    }
    // resetChildren removed every label just before this, so the failed row can be inserted as the
    // only row 0.
    TWC_ASSERT_X(!parentInfo->hasLabel(), "!parentInfo->hasLabel()");
    beginInsertRows(idx, 0, 0);
    parentInfo->_listFailed = true;
    endInsertRows();
}

void FolderStatusModel::e2eInitializationFinished(bool)
{
    // Lists every top-level folder again, so that the undecryptable flags of all rows match the
    // finished initialisation.
    for (int row = 0; row < _folders.size(); ++row) {
        refetch(index(row, 0));
    }
}

void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    TWC_ASSERT_X(folder, "folder");
    // The sender is looked up among the folder rows. A folder with no row here is ignored.
    const int row = folderRow(folder);
    if (row < 0) {
        return;
    }
    const auto idx = index(row, 0);
    // Listing the folder again shows the new undecided sub-folder. The view is then asked to
    // expand the row, and the page is told that there is a choice to apply.
    refetch(idx);
    emit suggestExpand(idx);
    emit dirtyChanged();
}

} // namespace TWC
