/*
 * Lists the server's tags for one file as a flat model. Construction and every change of path or
 * account start a PROPFIND for the user tags and the system tags, and a non-empty reply replaces
 * the list. maxTags caps the rows a view sees, and the tags beyond the cap are joined into one
 * overflow text. A failed fetch is only logged and leaves the list as it was.
 */
#include "filedetails/filetagmodel.h"

#include "webdav/davnamespaces.h"
#include "webdav/propfindjob.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileTagModel, "vantory.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    // A model made with a null account or an empty path stays empty until one of them is set.
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows, which makes this a flat list.
    if (parent.isValid()) {
        return 0;
    }
    // A cap below 1 shows every tag. Otherwise the smaller of cap and count is used, so a cap of 3
    // with 5 tags gives 3 rows.
    if (_maxTags < 1) {
        return totalTags();
    }
    return qMin(_maxTags, totalTags());
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // Only the display role carries data; checkIndex rejects rows outside the row count and any
    // index under a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::DisplayRole) {
        return {};
    }
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath) {
        return;
    }
    _serverRelativePath = serverRelativePath;
    emit serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    emit accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags) {
        return;
    }
    // A cap below the tag count hides rows, so the change is wrapped in a model reset.
    if (maxTags < totalTags()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        _maxTags = maxTags;
    }
    emit maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // A negative maximum shows every tag, so nothing overflows.
    if (_maxTags >= 0 && _maxTags < totalTags()) {
        // Takes the tags from the cap onwards: a cap of 2 with a, b, c, d gives "c, d".
        _overflowTagsString = _tags.mid(_maxTags).join(QStringLiteral(", "));
    } else {
        _overflowTagsString.clear();
    }
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    emit overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    // The list is emptied inside a reset so views drop the old file's rows before the new fetch
    // answers.
    beginResetModel();
    _tags.clear();
    emit totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    // Without an account or a path nothing is requested, and the list stays as it is.
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({ DavNamespaces::vy() + ":tags", DavNamespaces::vy() + ":system-tags" });
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // An empty reply keeps the tags shown before.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..." << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;
    beginResetModel();
    // User tags arrive as a string list. Each system tag is a map whose tag entry is appended
    // after them, so the user's own tags come first.
    _tags = result.value(QStringLiteral("tags")).toStringList();
    const auto systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const auto &systemTag : systemTags) {
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    }
    emit totalTagsChanged();
    endResetModel();
    // The overflow text is recomputed after each reply, because the tag count it depends on has
    // changed.
    updateOverflowTagsString();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace TWC

#include "moc_filetagmodel.cpp"
