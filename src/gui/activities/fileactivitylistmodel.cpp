/*
 * Loads the activity history of one file. Setting a new local path, or a change of account state,
 * runs load. load finds the synchronised folder that holds the path, looks up the path relative to
 * that folder in the folder's journal, and stores the record's numeric file id in _fileId. It then
 * calls the base model's refresh, which resets paging and reaches the overridden startFetchJob.
 * That asks the filter endpoint once for all entries of that file id, and the answer goes through
 * the base model's activitiesReceived.
 */
#include "activities/fileactivitylistmodel.h"

#include "accounts/accountstate.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "ocs/jsonapijob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "vantory.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    connect(this, &FileActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (_localPath == localPath) {
        return;
    }
    _localPath = localPath;
    emit localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    // While a request is running, a new path is stored but not loaded.
    if (!accountState() || _localPath.isEmpty() || currentlyFetching()) {
        return;
    }
    auto *folderMan = FolderMan::instance();
    auto *folder = folderMan ? folderMan->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    const QString folderPath = folder->cleanPath();
    // The path is cut just past the folder's root. For folder "/home/u/Sync" and path
    // "/home/u/Sync/a/b.txt", mid(13) gives "a/b.txt". If the root ends with a slash, no separator
    // is skipped.
    const QString relative = _localPath.mid(folderPath.size() + (folderPath.endsWith(QLatin1Char('/')) ? 0 : 1));
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(relative, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    bool ok = false;
    // The journal keeps the numeric id as Latin-1 bytes. Anything that does not parse as a whole
    // number stops the load, and _fileId keeps its previous value.
    const qint64 id = QString::fromLatin1(record.numericFileId()).toLongLong(&ok);
    if (!ok) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    _fileId = id;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // With no file id yet (-1), nothing is requested, so a refresh before a successful load
    // fetches nothing.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1) {
        return;
    }
    setAndRefreshCurrentlyFetching(true);
    auto *job = new JsonApiJob(accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery params;
    // Newest first: the list stops at the first entry older than 30 days, which from the
    // oldest end would be the file's very first entry.
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("desc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);
    // The history comes in one answer: no further pages; entries older than 30 days stay
    // hidden as in the account's list.
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

} // namespace TWC

#include "moc_fileactivitylistmodel.cpp"
