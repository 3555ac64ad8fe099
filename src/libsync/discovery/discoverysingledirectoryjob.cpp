/*
 * Lists one server directory with a PROPFIND listing job and turns the reply into RemoteInfo
 * entries for discovery. The reply's first entry describes the listed directory itself: its
 * permissions, file id, fingerprint, encryption flag and quota are read from it and reported
 * through signals. Each later entry becomes a child result only if it is a single name directly
 * under that first entry's path. On success the etag is emitted; an encrypted folder on an account
 * offering client-side encryption then fetches its metadata and swaps encrypted names for clear
 * ones. The error, metadata-failure and success paths each emit `finished` and then call
 * deleteLater.
 */
#include "discovery/discoverysingledirectoryjob.h"

#include "account/capabilities.h"
#include "encryption/foldermetadata.h"
#include "encryption/getmetadataapijob.h"
#include "encryption/rootencryptedfolderinfo.h"
#include "services/clientstatusreportingcommon.h"
#include "discovery/discoveryphase.h"
#include "network/httplogger.h"
#include "webdav/lscoljob.h"
#include "utility.h"

#include <QNetworkReply>

namespace TWC {

// The listed path is the plain concatenation of the remote root and `path`, with no separator
// added: "/" and "A/B" give "/A/B".
DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootFolderPath, const QSet<QString> &topLevelE2eeFolderPaths,
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootFolderPath + path)
    , _syncRootPath(remoteRootFolderPath)
    , _account(account)
    , _encryptionStatus(encryptionStatus)
    , _topLevelEncryptedFolders(topLevelE2eeFolderPaths)
{
}

void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _listedPath);
    // The property set depends on setIsRootPath, so that call must come before start to affect
    // this listing.
    lsColJob->setProperties(
        LsColJob::defaultProperties(_listsSyncRoot ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    lsColJob->setRecordFolderInfos(false);

    connect(lsColJob, &LsColJob::directoryListingIterated, this,
        &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this,
        &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    // Kept in a QPointer, so abort and the finish slots see null once the listing job is
    // destroyed.
    _lsColJob = lsColJob;
}

// Does nothing when the listing job is gone or has no reply, and emits no `finished` itself.
void DiscoverySingleDirectoryJob::abort()
{
    if (_lsColJob && _lsColJob->reply()) {
        _lsColJob->reply()->abort();
    }
}

namespace {
    // Chooses whether permission parsing consults the mount-root property, depending on whether
    // the account reports that the server has it.
    RemotePermissions::MountedPermissionAlgorithm mountAlgorithm(const AccountPtr &account)
    {
        return account->serverHasMountRootProperty() ? RemotePermissions::ConsultMountRoot
                                                     : RemotePermissions::IgnoreMountRoot;
    }
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map)
{
    // The first entry is the listed directory itself; its decoded path becomes the reference each
    // child's parent is compared against.
    if (!_firstEntrySeen) {
        _firstEntrySeen = true;
        _firstEntryPath = file;
        // Asked once per listing: the server version behind it does not change within one.
        _mountAlgorithm = mountAlgorithm(_account);
        if (map.contains(QStringLiteral("permissions"))) {
            const auto perm =
                RemotePermissions::fromServerString(map.value(QStringLiteral("permissions")), _mountAlgorithm, map);
            emit firstDirectoryPermissions(perm);
        }
        if (map.contains(QStringLiteral("data-fingerprint"))) {
            _dataFingerprint = map.value(QStringLiteral("data-fingerprint")).toUtf8();
            if (_dataFingerprint.isEmpty()) {
                // An empty fingerprint on the server must still differ from none received.
                _dataFingerprint = "[empty]";
            }
        }
        // The raw bytes are kept for the metadata request even when they are not numeric: "123"
        // emits 123, while "abc" only logs a warning.
        if (map.contains(QStringLiteral("fileid"))) {
            _localFileId = map.value(QStringLiteral("fileid")).toUtf8();
            bool ok = false;
            const qint64 numericFileId = _localFileId.toLongLong(&ok);
            if (ok) {
                qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
                emit firstDirectoryFileId(numericFileId);
            } else {
                qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
            }
        }
        if (map.contains(QStringLiteral("id"))) {
            _directoryFileId = map.value(QStringLiteral("id")).toUtf8();
        }
        // Only the exact value "1" counts; it raises the status whatever the constructor was
        // given, which makes isE2eEncrypted true when the listing finishes.
        if (map.contains(QStringLiteral("is-encrypted")) && map.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
            _encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        // Both quota properties must be present. Each value is parsed as a double and truncated,
        // so "1024.7" gives 1024; an unparseable value gives -1, and the quota is still emitted.
        if (map.contains(FolderQuota::usedBytesC) && map.contains(FolderQuota::availableBytesC)) {
            auto toBytes = [](const QString &value, bool *ok) {
                const double number = value.toDouble(ok);
                return *ok ? static_cast<int64_t>(number) : int64_t(-1);
            };
            bool okUsed = false;
            bool okAvailable = false;
            _folderQuota.bytesUsed = toBytes(map.value(FolderQuota::usedBytesC), &okUsed);
            _folderQuota.bytesAvailable = toBytes(map.value(FolderQuota::availableBytesC), &okAvailable);
            qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << okAvailable;
            emit setfolderQuota(_folderQuota);
        }
    } else {
        // A child must lie directly in the listed directory under a name that is one path
        // segment; anything else would reach outside the folder once joined to a local path.
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        // With no slash the whole string is the name. For "/r/A/b.txt" the name is "b.txt" and the
        // parent is "/r/A".
        const QString name = file.mid(slash + 1);
        // A view: a copy of the parent for every entry showed in large listings.
        const QStringView parent = slash < 0 ? QStringView() : QStringView(file).left(slash);
        // With a first entry "/r/A", the child "/r/A/sub/x" has parent "/r/A/sub", so it is
        // refused and recorded as "sub/x".
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0))
            || parent != _firstEntryPath) {
            qCWarning(lcDiscovery) << "Refusing a server entry that is no single name in" << _listedPath << ":" << file;
            _refusedNames.append(file.startsWith(_firstEntryPath + QLatin1Char('/'))
                    ? file.mid(_firstEntryPath.size() + 1)
                    : file);
        } else {
            RemoteInfo result;
            result.name = name;
            // Size starts at -1 so that an entry without a size property stays recognisable;
            // directories are then forced to 0.
            result.size = -1;
            LsColJob::propertyMapToRemoteInfo(map, _mountAlgorithm, result);
            if (result.isDirectory) {
                result.size = 0;
            }
            _results.append(std::move(result));
        }
    }

    // Only the first getetag in reply order is kept: the directory's own, unless its entry carried
    // none.
    const auto etagIt = map.constFind(QStringLiteral("getetag"));
    if (_directoryEtag.isEmpty() && etagIt != map.constEnd()) {
        _directoryEtag = parseEtag(etagIt.value().toUtf8().constData());
    }
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    // A listing that ended without error but yielded no entry at all is reported as an error with
    // code 0.
    if (!_firstEntrySeen) {
        emit finished(HttpError{ 0, tr("Server error: PROPFIND reply is not XML formatted!") });
        deleteLater();
        return;
    }

    // The etag comes before `finished`; its time is the listing job's response timestamp, or an
    // invalid date once that job is gone.
    emit etag(_directoryEtag,
        Utility::parseHttpDate(QString::fromLatin1(_lsColJob ? _lsColJob->responseTimestamp() : QByteArray())));

    // This uses the status as the first entry may have raised it. Without client-side encryption
    // in the capabilities, the results keep their server names.
    if (isE2eEncrypted() && _account->capabilities().clientSideEncryptionAvailable()) {
        fetchE2eMetadata();
        return;
    }
    emit finished(_results);
    deleteLater();
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // True only when none of the four XML content types appears; it matters only when the reply
    // has no network error.
    const bool invalidContentType = !contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        && !contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int httpCode = httpStatusOf(reply);
    QString msg = _lsColJob ? _lsColJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    // A reply with no network error but content that is not XML gets a message for the user
    // instead of the job's error string.
    if (reply->error() == QNetworkReply::NoError && invalidContentType) {
        msg = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    // An access-denied reply also asks the account to check its terms of service; the listing
    // still ends with the error.
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        emit _account->termsOfServiceNeedToBeChecked();
    }
    emit finished(HttpError{ httpCode, msg });
    deleteLater();
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // The metadata is requested by the first entry's fileid property, which is empty if that
    // property was absent.
    auto *job = new GetMetadataApiJob(_account, _localFileId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    job->start();
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(statusCode)
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    // The signature is read from the sending job, so this slot works only when GetMetadataApiJob's
    // signal invokes it.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        failMetadata(tr("Encrypted metadata setup error!"));
        return;
    }

    // A listed path equal to a top-level encrypted folder keeps "/"; a path inside one takes that
    // folder. With {"/r/E"}, the path "/r/E/sub" gives "/r/E". The loop stops at the first match.
    QString topLevelFolderPath = QStringLiteral("/");
    for (const auto &topLevelPath : std::as_const(_topLevelEncryptedFolders)) {
        if (_listedPath == topLevelPath) {
            topLevelFolderPath = QStringLiteral("/");
            break;
        }
        if (_listedPath.startsWith(topLevelPath + QLatin1Char('/'))) {
            topLevelFolderPath = topLevelPath;
            break;
        }
    }

    const auto metadataText = json.toJson(QJsonDocument::Compact);
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(metadataText);
    // Metadata of versions 2.0 and 2.1 needs the server's signature; without one, the folder fails
    // and the account reports a general encryption error.
    if ((version == FolderMetadata::MetadataVersion::Version2_0 || version == FolderMetadata::MetadataVersion::Version2_1)
        && job->signature().isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(E2EeError_General);
        failMetadata(tr("Encrypted metadata setup error: initial signature from server is empty."));
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelFolderPath, _syncRootPath), {}, {}, {}, 0);
    // Root only when the listed directory is itself a top-level encrypted folder.
    const auto folderType = _topLevelEncryptedFolders.contains(_listedPath) ? FolderMetadata::FolderType::Root
                                                                           : FolderMetadata::FolderType::Nested;
    // The metadata object is deleted only inside its setupComplete handler, and the job emits
    // nothing until that handler runs.
    auto *metadata = new FolderMetadata(_account, _syncRootPath, metadataText, rootInfo, job->signature(), folderType);
    connect(metadata, &FolderMetadata::setupComplete, this, [this, metadata] {
        metadata->deleteLater();
        if (!metadata->isValid()) {
            failMetadata(tr("Encrypted metadata setup error!"));
            return;
        }
        applyMetadata(*metadata);
    });
}

void DiscoverySingleDirectoryJob::applyMetadata(const FolderMetadata &metadata)
{
    _fileDropDetected = metadata.isFileDropPresent();
    _metadataNeedUpdate = metadata.encryptedMetadataNeedUpdate();
    // The required status follows the server's advertised encryption version, not the folder's
    // metadata.
    _requiredStatus =
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion());
    // A folder whose metadata is read stays encrypted, whatever version that metadata has.
    if (const auto status = metadata.existingMetadataEncryptionStatus();
        status != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        _encryptionStatus = status;
    }

    const auto files = metadata.files();
    QHash<QString, QString> clearNames;
    QSet<QString> usedClearNames;
    // Builds a map from encrypted to clear names. One invalid or repeated clear name fails the
    // whole folder before any result is changed: a second "a.txt" fails it.
    for (const auto &file : files) {
        // A clear name becomes a local path: one path segment only, and one entry per name,
        // or the folder is not synchronised at all.
        if (!FolderMetadata::isOriginalFilenameValid(file.originalFilename)
            || usedClearNames.contains(file.originalFilename)) {
            qCWarning(lcDiscovery) << "Refusing the metadata of" << _listedPath << "for the entry name"
                                   << file.originalFilename;
            failMetadata(tr("The metadata of the encrypted folder \"%1\" names an entry \"%2\" that is no valid file "
                            "name; the folder is not synchronised.")
                             .arg(_listedPath, file.originalFilename));
            return;
        }
        usedClearNames.insert(file.originalFilename);
        clearNames.insert(file.encryptedFilename, file.originalFilename);
    }

    // Drops the first character, so a listed path "/r/E" and an entry "X" give the mangled name
    // "r/E/X". Entries the metadata does not name keep their server name and are not flagged.
    const auto listedWithoutSlash = _listedPath.mid(1);
    for (auto &entry : _results) {
        const auto clearName = clearNames.constFind(entry.name);
        if (clearName == clearNames.constEnd()) {
            continue;
        }
        entry.e2eEncrypted = true;
        entry.e2eMangledName = listedWithoutSlash + QLatin1Char('/') + entry.name;
        entry.name = *clearName;
    }
    emit finished(_results);
    deleteLater();
}

// The flag is set before the emission so that slots connected to `finished` can already read
// folderMetadataFailed.
void DiscoverySingleDirectoryJob::failMetadata(const QString &message)
{
    _metadataFailed = true;
    emit finished(HttpError{0, message});
    deleteLater();
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCWarning(lcDiscovery) << "E2EE Metadata job error." << fileId << httpReturnCode;
    // A 404 with no children counts as an empty folder and succeeds; a 404 with children, or any
    // other code, fails the folder.
    if (httpReturnCode == 404 && _results.isEmpty()) {
        // A folder flagged encrypted before its first metadata was stored, with nothing in it.
        emit finished(_results);
        deleteLater();
        return;
    }
    // Under their server names the entries would not match the journal or the local files:
    // the journal's entries would look deleted on the server, the local files new. The folder
    // waits for a run that can read its metadata.
    failMetadata(tr("The metadata of the encrypted folder \"%1\" could not be read; the folder is not synchronised.")
                     .arg(_listedPath));
}

} // namespace TWC

#include "moc_discoverysingledirectoryjob.cpp"
