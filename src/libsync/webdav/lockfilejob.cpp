/*
 * Sends a LOCK or UNLOCK request for one file, reads the lock the server answers with, and writes
 * it into the file's journal record. start() picks the request path (the mangled name for an
 * end-to-end encrypted file), the headers and the verb. finished() then splits on the outcome:
 * success, 423 when someone else holds the lock, 412 when the precondition failed, or any other
 * error. In the first three cases handleReply() clears the parsed fields and passes each start
 * element to decodeStartElement(). It then drops a locked answer that lacks names or a time, and
 * otherwise copies the lock into the record through setFileRecordLocked().
 */
#include "webdav/lockfilejob.h"

#include "account/capabilities.h"
#include "webdav/davxml.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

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
    // With the slash added, `_localSyncPath + relative` in handleReply() forms a path:
    // "/home/u/Sync" becomes "/home/u/Sync/", and with "a.txt" gives "/home/u/Sync/a.txt".
    if (!_localSyncPath.endsWith(QLatin1Char('/'))) {
        _localSyncPath.append(QLatin1Char('/'));
    }
}

QString LockFileJob::relativePath() const
{
    // Expects path() to start with the remote prefix: "/files/a/b.txt" with "/files/" gives
    // "a/b.txt".
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    // The server knows a file of an end-to-end encrypted folder only by its mangled name.
    SyncJournalFileRecord record;
    // The record is looked up under the plain relative name, before setPath() replaces path() with
    // the mangled one.
    if (_journal && _journal->getFileRecord(relativePath(), &record) && record.isValid() && record.isE2eEncrypted()) {
        const QString remotePath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << remotePath;
        setPath(remotePath);
    }

    qCInfo(lcLockFileJob) << "start with path:" << path() << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    // The lock type header is sent only when the server supports typed locks; an app lock sends no
    // type at all.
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
    // UNLOCK carries no precondition. LOCK sends the known ETag in If-Match, so under HTTP rules
    // the server answers 412 instead of locking a file that changed meanwhile.
    if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem) {
        verb = QByteArrayLiteral("UNLOCK");
    } else {
        // `_existingEtag` is expected without quotes: abc is sent as "abc".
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
        // The answer is recorded before the signal, so receivers already find the journal updated.
        handleReply();
        emit finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString()
                          << _requestedLockState << _requestedLockOwnerType << _existingEtag;
    const int httpErrorCode = httpStatus();
    if (httpErrorCode == 423) {
        // Parsed only to fill the owner fields used just below; the error text stays empty.
        handleReply();
        // Named from the answer itself, so the user learns who holds the lock even when the
        // journal has no row for the file or the answer was too incomplete to record.
        const QString owner =
            _lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock ? _userDisplayName : _editorName;
        emit finishedWithError(httpErrorCode, QString(), owner);
    } else if (httpErrorCode == 412) {
        // When nothing was recorded, the result is a default-constructed record.
        const auto record = handleReply();
        // The file is unlocked already, which is what was asked for.
        if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem && !record._lockstate._locked) {
            emit finishedWithoutError();
        } else {
            emit finishedWithError(httpErrorCode, reply()->errorString(), QString());
        }
    } else {
        emit finishedWithError(httpErrorCode, reply()->errorString(), QString());
    }
    return true;
}

bool LockFileJob::lockAnswerIsComplete() const
{
    // A user lock needs a display name and an app lock needs an editor name. Every lock also needs
    // an owner id and a lock time above zero. A token lock with both of these passes; an app lock
    // with an editor name but an empty owner id does not.
    if (_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock && _userDisplayName.isEmpty()) {
        return false;
    }
    if (_lockOwnerType == SyncFileItemEnums::LockOwnerType::AppLock && _editorName.isEmpty()) {
        return false;
    }
    return !_userId.isEmpty() && _lockTime > 0;
}

SyncJournalFileRecord LockFileJob::handleReply()
{
    // Values missing from this answer fall back to their defaults instead of what an earlier parse
    // left.
    resetState();
    QXmlStreamReader reader(reply()->readAll());
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // A malformed answer stops the loop, and the fields decoded up to that point are kept.
        if (reader.hasError()) {
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            // Unknown elements are passed over, and the loop still visits their children; the lock
            // properties are found at whatever depth they sit.
            decodeStartElement(reader.name(), reader);
        }
    }

    // A half-told lock would show a holder without a name or time: keep what the journal had.
    if (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem && !lockAnswerIsComplete()) {
        return {};
    }

    const QString relative = relativePath();
    // The QPointer reads null once the journal object has been deleted.
    if (!_journal) {
        // None was given, or the folder went while the request ran: its files are no longer
        // synchronised, so there is neither a record to update nor a local copy to mark.
        qCInfo(lcLockFileJob) << "no journal to record the lock state of" << relative << "in";
        return {};
    }
    SyncJournalFileRecord record;
    // A file unknown to the journal gets no record and no read-only mark.
    if (!_journal->getFileRecord(relative, &record) || !record.isValid()) {
        return {};
    }

    setFileRecordLocked(record);
    // The copy is made read-only for any app lock, or for a lock held by another user; the current
    // user's own lock leaves it writable.
    if (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        && (_lockOwnerType == SyncFileItemEnums::LockOwnerType::AppLock || _userId != account()->davUser())) {
        FileSystem::setFileReadOnly(_localSyncPath + relative, true);
    }

    const auto result = _journal->setFileRecord(record);
    // A failed write is only logged: the commit still runs and the record is still returned.
    if (!result) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path()
                                 << result.error();
    }
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

void LockFileJob::decodeStartElement(QStringView name, QXmlStreamReader &reader)
{
    // Read before comparing: the view into the reader's buffer does not survive the read.
    const QString element = name.toString();
    // A value of 1 means locked and any other number means unlocked. A non-number leaves the
    // unlocked state that resetState() set.
    if (element == QLatin1String("lock")) {
        bool ok = false;
        const auto value = reader.readElementText().toLongLong(&ok);
        if (ok) {
            _lockStatus = value == 1 ? SyncFileItemEnums::LockStatus::LockedItem
                                     : SyncFileItemEnums::LockStatus::UnlockedItem;
        }
    } else if (element == QLatin1String("lock-owner-type")) {
        // Only the three known types; any other number would be an invalid enum value.
        const auto value = DavXml::nonNegativeNumber(reader.readElementText());
        // Relies on TokenLock having the largest value: "7" or "x" becomes UserLock.
        _lockOwnerType = value && *value <= static_cast<int64_t>(SyncFileItemEnums::LockOwnerType::TokenLock)
            ? static_cast<SyncFileItemEnums::LockOwnerType>(*value)
            : SyncFileItemEnums::LockOwnerType::UserLock;
    } else if (element == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = reader.readElementText();
    } else if (element == QLatin1String("lock-owner")) {
        _userId = reader.readElementText();
    } else if (element == QLatin1String("lock-time")) {
        // A value that is not a non-negative number leaves the time at 0, which makes a locked
        // answer incomplete.
        if (const auto value = DavXml::nonNegativeNumber(reader.readElementText())) {
            _lockTime = *value;
        }
    } else if (element == QLatin1String("lock-timeout")) {
        if (const auto value = DavXml::nonNegativeNumber(reader.readElementText())) {
            _lockTimeout = *value;
        }
    } else if (element == QLatin1String("lock-owner-editor")) {
        _editorName = reader.readElementText();
    } else if (element == QLatin1String("getetag")) {
        // Kept raw here and normalized only when it is stored.
        _etag = reader.readElementText().toUtf8();
    } else if (element == QLatin1String("lock-token")) {
        _lockToken = reader.readElementText();
    }
}

void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    // Every lock field is overwritten, so an unlock answer also clears the owner names and the
    // token in the record.
    record._lockstate._locked = _lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerDisplayName = _userDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockEditorApp = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
    // Stored in the form discovery compares with; a quoted ETag would look like a server
    // change and download the file again on the next run.
    if (!_etag.isEmpty()) {
        record._etag = Utility::normalizeEtag(_etag);
    }
}

void LockFileJob::resetState()
{
    // The same defaults as the member initializers.
    _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

} // namespace TWC

#include "moc_lockfilejob.cpp"
