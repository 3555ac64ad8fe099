/*
 * A list model for QML of the server-defined actions available for one local file, plus one
 * response text and link shared by all rows. The account, local path and file id setters each
 * re-run setupFileProperties or parseEndpoints once the other inputs are known.
 * setupFileProperties finds the path inside its sync folder, the file id from the journal, the
 * MIME type and the icon. parseEndpoints builds the action list from the server capabilities for
 * that MIME type. createRequest sends one action as a JSON API request tagged with its row, and
 * processRequest turns the reply into the response roles.
 */
#include "integration/fileactionsmodel.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "ocs/jsonapijob.h"
#include "activities/activity.h"

#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileActions, "vantory.gui.fileactions", QtInfoMsg)

namespace {
    // Replaced in each action URL with the file's id.
    const QString fileIdPlaceholder = QStringLiteral("{fileId}");
    // Dynamic property set on each request job so processRequest can read the row back through
    // sender().
    const char *rowProperty = "row";
}

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects child indices and out-of-range rows, so the at() below is always in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const auto &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    // The two response roles return the same values for every row, since the model keeps one
    // response, not one per action.
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    // The names QML binds to; the icon role appears there as "actionIcon".
    return {
        { FileActionIconRole, "actionIcon" },
        { FileActionNameRole, "name" },
        { FileActionUrlRole, "url" },
        { FileActionMethodRole, "method" },
        { FileActionParamsRole, "params" },
        { FileActionResponseLabelRole, "responseLabel" },
        { FileActionResponseUrlRole, "responseUrl" },
    };
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    // A null account is ignored, so this setter cannot clear the account.
    if (!accountState || accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    const auto account = _accountState->account();
    // The account URL is kept as a string because it is prefixed to icon paths, server paths and
    // links.
    _accountUrl = account ? account->url().toString() : QString();
    emit accountStateChanged();
    // File properties are rebuilt because the icon URL embeds _accountUrl.
    if (!_localPath.isEmpty()) {
        setupFileProperties();
        if (!_fileId.isEmpty()) {
            parseEndpoints();
        }
    }
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    // An empty path is ignored, and an unchanged path repeats no work.
    if (localPath.isEmpty() || localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    // The equality test comes first, so an empty id never clears an id that is already set.
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    // Actions are parsed only once an account and a local path are also known.
    if (_accountState && !_localPath.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath) {
        return;
    }
    // Not parsed here: this path is read only as the fallback link in processRequest.
    _remoteItemPath = remoteItemPath;
    emit fileChanged();
}

void FileActionsModel::setupFileProperties()
{
    // A placeholder's content is not here, nor is a file outside every folder known: both are
    // typed by their name only.
    auto matchMode = QMimeDatabase::MatchExtension;
    _filePath = _localPath;
    if (const auto folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr) {
        // The path is made relative to the sync folder, and the +1 skips the separator. Example: a
        // folder "/home/u/Sync" (12 characters) and the file "/home/u/Sync/docs/a.txt" give
        // "docs/a.txt". Outside every folder the full local path is kept.
        _filePath = _localPath.mid(folder->cleanPath().size() + 1);
        SyncJournalFileRecord record;
        // Without a valid journal record, this returns before the MIME type and icon are computed.
        if (!folder->journalDb().getFileRecord(_filePath, &record) || !record.isValid()) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        // An empty journal id keeps whatever id setFileId gave.
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        if (!record.isVirtualFile()) {
            matchMode = QMimeDatabase::MatchDefault;
        }
    }
    // MatchDefault may read the file's content as well as its name; MatchExtension uses the name
    // only.
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    // The server returns an icon path relative to the server, so the account URL is put in front
    // of it.
    _fileIcon = _accountUrl + Activity::relativeServerFileTypeIconPath(_mimeType.name());
}

void FileActionsModel::setResponse(const FileActionResponse &response)
{
    // Always emits, even when the response is unchanged.
    _response = response;
    emit responseChanged();
}

void FileActionsModel::setActions(const QList<FileAction> &actions)
{
    // The whole list is replaced, so views are reset rather than told of row changes.
    beginResetModel();
    _fileActions = actions;
    endResetModel();
    emit fileActionModelChanged();
}

void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        setActions({});
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        // When the account is offline, the response names the account URL and links to it.
        setResponse({ tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl });
        setActions({});
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse({ tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl });
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse({ tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl });
        setActions({});
        return;
    }
    const auto account = _accountState->account();
    // One map per action the server lists for this MIME type, with keys such as name, url, method,
    // icon and params.
    const auto entries = account ? account->capabilities().fileActionsByMimeType(_mimeType) : QList<QVariantMap>();
    if (entries.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities";
        setResponse({ tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                          .arg(_mimeType.filterString()),
            _accountUrl });
        setActions({});
        return;
    }

    QList<FileAction> actions;
    for (const auto &entry : entries) {
        FileAction action;
        // Only the client's own values are sent: what the server lists under a key is not
        // trusted as a value.
        const auto params = entry.value(QStringLiteral("params")).toMap();
        // Example: listed params {fileId, filePath, other} send fileId=_fileId and
        // filePath=_filePath. "other" is dropped, and so is any known key whose own value would be
        // empty.
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            QByteArray value;
            if (it.key() == QLatin1String("fileId")) {
                value = _fileId;
            } else if (it.key() == QLatin1String("filePath")) {
                value = _filePath.toUtf8();
            }
            if (!value.isEmpty()) {
                action.params.append({ it.key(), value });
            }
        }
        const auto icon = entry.value(QStringLiteral("icon")).toString();
        // An action without an icon gets a bundled image; otherwise the server icon path is loaded
        // through the tray image provider, behind the account URL.
        action.icon = icon.isEmpty() ? QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/")
                                     : QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
        action.name = entry.value(QStringLiteral("name")).toString();
        // Every "{fileId}" in the URL is replaced; with file id "42", ".../{fileId}" becomes
        // ".../42".
        action.url = entry.value(QStringLiteral("url")).toString().replace(fileIdPlaceholder, QString::fromUtf8(_fileId));
        action.method = entry.value(QStringLiteral("method")).toString();
        actions.append(action);
    }
    setActions(actions);
    qCDebug(lcFileActions) << "File" << _localPath << "has" << actions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    // The row comes from QML as a plain int, so out-of-range values are ignored here.
    if (row < 0 || row >= _fileActions.size()) {
        return;
    }
    const auto &action = _fileActions.at(row);
    auto job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const auto &[key, value] : action.params) {
        query.addQueryItem(key, QString::fromUtf8(value));
    }
    job->addQueryParams(query);
    // The action's method string chooses the HTTP verb.
    job->setVerb(SimpleApiJob::stringToVerb(action.method));
    // Stored so processRequest can name the action even though several requests may be in flight.
    job->setProperty(rowProperty, row);
    job->start();
}

// A server path such as "/f/12" read as user input would become a local file's URL, and a
// link of another scheme would start another program: both are taken as the server's paths.
QString FileActionsModel::responseLink(const QString &url) const
{
    const auto resolved = QUrl::fromUserInput(url);
    const auto web = resolved.scheme() == QLatin1String("https") || resolved.scheme() == QLatin1String("http");
    if (resolved.isRelative() || url.startsWith(QLatin1Char('/')) || !web) {
        return _accountUrl + url;
    }
    return resolved.toString();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    // The list is not rebuilt while its window is open; should it be, the texts name no action.
    const auto row = sender() ? sender()->property(rowProperty).toInt() : -1;
    const auto name = row >= 0 && row < _fileActions.size() ? _fileActions.at(row).name : QString();
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({ tr("%1 did not succeed, please try again later. If you need help, contact your server administrator.",
                          "file action error message")
                          .arg(name),
            _accountUrl });
        return;
    }

    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto topRoot = json.object().value(QStringLiteral("root")).toObject();
    // A top-level "root" is preferred; otherwise the one under ocs.data is used.
    const auto root = !topRoot.isEmpty() ? topRoot : data.value(QStringLiteral("root")).toObject();
    const auto tooltip = data.value(QStringLiteral("tooltip")).toString();
    // The server's tooltip replaces the generic success text when present.
    const auto successText = !tooltip.isEmpty() ? tooltip : tr("%1 done.", "file action success message").arg(name);

    QString successLink;
    // The success link points to the sync folder's remote path, or else to the remote item path.
    // With neither known, the method returns without setting a response.
    if (const auto folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr) {
        successLink = _accountUrl + folder->remotePath();
    } else if (!_remoteItemPath.isEmpty()) {
        successLink = _accountUrl + _remoteItemPath;
    } else {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }

    const auto rows = root.value(QStringLiteral("rows")).toArray();
    // A reply without rows ends with the success text and link.
    if (root.isEmpty() || rows.isEmpty()) {
        setResponse({ successText, successLink });
        return;
    }
    for (const auto &rowValue : rows) {
        const auto children = rowValue.toObject().value(QStringLiteral("children")).toArray();
        for (const auto &childValue : children) {
            const auto child = childValue.toObject();
            const auto element = child.value(QStringLiteral("element")).toString();
            const auto text = child.value(QStringLiteral("text")).toString();
            const auto url = child.value(QStringLiteral("url")).toString();
            // Children missing an element, a text or a URL are skipped.
            if (element.isEmpty() || text.isEmpty() || url.isEmpty()) {
                continue;
            }
            // The first complete URL element decides the response; other element types are only
            // logged.
            if (element == QLatin1String("URL")) {
                setResponse({ text, responseLink(url) });
                return;
            }
            qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for" << _localPath;
        }
    }
    // Reached when no child gave a usable URL element.
    setResponse({ successText, successLink });
}

} // namespace TWC

#include "moc_fileactionsmodel.cpp"
