#include "lockfilejob.h"

#include "davxml.h"

#include <QXmlStreamReader>

namespace TWC {

Q_LOGGING_CATEGORY(lcLockFileJob, "vantory.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &existingEtag,
    const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(existingEtag)
{
    if (!_localSyncPath.endsWith(QLatin1Char('/'))) {
        _localSyncPath.append(QLatin1Char('/'));
    }
}

void LockFileJob::start()
{
    qCInfo(lcLockFileJob) << "start with path:" << path() << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    if (account()->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case SyncFileItemEnums::LockOwnerType::UserLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("0"));
            break;
        case SyncFileItemEnums::LockOwnerType::TokenLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("2"));
            break;
        case SyncFileItemEnums::LockOwnerType::AppLock:
            break;
        }
    }

    QByteArray verb;
    if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem) {
        verb = QByteArrayLiteral("UNLOCK");
    } else {
        request.setRawHeader(QByteArrayLiteral("If-Match"), '"' + _existingEtag.toLatin1() + '"');
        verb = QByteArrayLiteral("LOCK");
    }

    sendRequest(verb, makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLockState << _requestedLockOwnerType;
        emit finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString()
                          << _requestedLockState << _requestedLockOwnerType << _existingEtag;
    const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpErrorCode == 423) {
        emit finishedWithError(httpErrorCode, QString(), lockOwnerName(reply()->readAll()));
    } else {
        emit finishedWithError(httpErrorCode, reply()->errorString(), QString());
    }
    return true;
}

QString LockFileJob::lockOwnerName(const QByteArray &body) const
{
    QXmlStreamReader reader(body);
    QString displayName;
    QString editor;
    auto ownerType = SyncFileItemEnums::LockOwnerType::UserLock;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto name = reader.name();
        if (name == QLatin1String("lock-owner-displayname")) {
            displayName = reader.readElementText();
        } else if (name == QLatin1String("lock-owner-editor")) {
            editor = reader.readElementText();
        } else if (name == QLatin1String("lock-owner-type")) {
            // Only the three known types; any other number would be an invalid enum value.
            const auto value = DavXml::nonNegativeNumber(reader.readElementText());
            ownerType = value && *value <= static_cast<int64_t>(SyncFileItemEnums::LockOwnerType::TokenLock)
                ? static_cast<SyncFileItemEnums::LockOwnerType>(*value)
                : SyncFileItemEnums::LockOwnerType::UserLock;
        }
    }
    return ownerType == SyncFileItemEnums::LockOwnerType::UserLock ? displayName : editor;
}

} // namespace TWC
