#include "webdav/lscoljob.h"

#include "checksums.h"
#include "webdav/davnamespaces.h"
#include "webdav/davxml.h"
#include "webdav/lscolxmlparser.h"
#include "utility.h"

#include <QDateTime>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcLsColJob, "vantory.sync.networkjob.lscol", QtInfoMsg)

namespace {
    // Media types are compared without regard to case (RFC 9110), parameters may be quoted,
    // and RFC 7303 reads an XML body without a charset as UTF-8; other charsets are refused.
    bool isMultistatusContentType(const QByteArray &contentType)
    {
        const QList<QByteArray> parts = contentType.split(';');
        const QByteArray mediaType = parts.first().trimmed().toLower();
        if (mediaType != "application/xml" && mediaType != "text/xml") {
            return false;
        }
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed();
            const auto equals = parameter.indexOf('=');
            if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") {
                continue;
            }
            QByteArray value = parameter.mid(equals + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            if (value.toLower() != "utf-8") {
                return false;
            }
        }
        return true;
    }

    QByteArray tw(const char *name)
    {
        return DavNamespaces::tw() + ':' + name;
    }

    QByteArray vy(const char *name)
    {
        return DavNamespaces::vy() + ':' + name;
    }

    // The reply holds back at most this much of a listing's body while the parser is busy,
    // and the parser takes it in pieces of at most this size.
    constexpr qint64 readBufferSize = 1024 * 1024;

    bool isListingReply(QNetworkReply *reply)
    {
        return httpStatusOf(reply) == 207
            && isMultistatusContentType(reply->rawHeader(QByteArrayLiteral("Content-Type")));
    }
}

LsColJob::LsColJob(AccountPtr account, const QString &path)
    : AbstractNetworkJob(account, path)
{
}

LsColJob::LsColJob(AccountPtr account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
}

LsColJob::~LsColJob() = default;

void LsColJob::setProperties(QList<QByteArray> properties)
{
    _properties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType type, AccountPtr account)
{
    QList<QByteArray> props {
        QByteArrayLiteral("resourcetype"),
        QByteArrayLiteral("getlastmodified"),
        QByteArrayLiteral("getcontentlength"),
        QByteArrayLiteral("getetag"),
        QByteArrayLiteral("quota-available-bytes"),
        QByteArrayLiteral("quota-used-bytes"),
        tw("size"),
        tw("id"),
        tw("fileid"),
        tw("downloadURL"),
        tw("dDC"),
        tw("permissions"),
        tw("checksums"),
        vy("is-encrypted"),
        vy("metadata-files-live-photo"),
        vy("share-attributes"),
    };

    if (type == RootFolder) {
        props << tw("data-fingerprint");
    }
    if (account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)) {
        props << tw("share-types");
    }
    if (account->capabilities().filesLockAvailable()) {
        props << vy("lock") << vy("lock-owner-displayname") << vy("lock-owner") << vy("lock-owner-type")
              << vy("lock-owner-editor") << vy("lock-time") << vy("lock-timeout") << vy("lock-token");
    }
    props << vy("is-mount-root");
    return props;
}

void LsColJob::start()
{
    const QList<QByteArray> properties = _properties;
    if (properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    // Qt's check against compressed bodies that unpack to far more than they hold stays on:
    // a listing of a few kilobytes on the wire must not become gigabytes in memory.
    QNetworkRequest req;
    req.setRawHeader(QByteArrayLiteral("Depth"), QByteArrayLiteral("1"));
    sendRequest(QByteArrayLiteral("PROPFIND"), _url.isValid() ? _url : makeDavUrl(path()), req, DavXml::propfindBody(properties));
    AbstractNetworkJob::start();
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A redirected or re-sent request starts its body afresh.
    if (_parser) {
        _parser->abandon();
        _parser.release()->deleteLater();
    }
    _replyIsListing = false;
    _parser = std::make_unique<LsColXMLParser>();
    _bodyBytesRead = 0;
    connect(_parser.get(), &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
    connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
    connect(_parser.get(), &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
    connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
    _parser->setBaseUrl(reply->request().url());
    _parser->begin(_recordFolderInfos ? &folderInfos : nullptr, reply->request().url().path(QUrl::FullyDecoded));

    connect(reply, &QNetworkReply::metaDataChanged, this, &LsColJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &LsColJob::slotReadyRead);
}

bool LsColJob::mayRepeatRequest() const
{
    return !_parser || !_parser->hasSignalledEntries();
}

void LsColJob::slotMetaDataChanged()
{
    QNetworkReply *r = reply();
    if (!r || sender() != r) {
        return;
    }
    // Any other answer keeps its body whole for the error text.
    _replyIsListing = isListingReply(r);
    if (_replyIsListing) {
        r->setReadBufferSize(readBufferSize);
    }
}

void LsColJob::slotReadyRead()
{
    QNetworkReply *r = reply();
    if (!r || sender() != r || !_replyIsListing) {
        return;
    }
    if (!readBody()) {
        // The rest of a refused body is not needed; the reply ends here and finished()
        // reports the refusal.
        r->abort();
    }
}

bool LsColJob::readBody()
{
    QNetworkReply *r = reply();
    while (r->bytesAvailable() > 0) {
        const QByteArray piece = r->read(readBufferSize);
        if (piece.isEmpty()) {
            break;
        }
        _bodyBytesRead += piece.size();
        if (!_parser->addData(piece)) {
            return false;
        }
    }
    return true;
}

bool LsColJob::finished()
{
    QNetworkReply *r = reply();
    qCInfo(lcLsColJob) << "LSCOL of" << r->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    if (isListingReply(r) && _parser) {
        // A body that broke off is not parsed to its end: the network's reason is the one to
        // report, and the entries it holds would be an incomplete folder anyway.
        const bool ok = r->error() == QNetworkReply::NoError && readBody() && _parser->finish();
        if (!ok) {
            _parser->abandon();
            _errorString = _parser->errorString();
            // The network stack does not always tell a body cut off in transit: shorter than
            // its announced length, it is one, whatever the parser made of it.
            bool lengthKnown = false;
            const qint64 announced = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
            if (r->error() == QNetworkReply::NoError && lengthKnown && _bodyBytesRead < announced
                && !r->hasRawHeader("Content-Encoding")) {
                _errorString = bodyCutOffErrorString();
            }
            if (!_errorString.isEmpty()) {
                qCWarning(lcLsColJob) << "Refused the listing of" << r->request().url() << ":" << _errorString;
            }
            emit finishedWithError(r);
        }
        // No event processing here: a receiver may ask the job to go at any time (its
        // deleteLater()), and a loop run inside this answer would carry that out while the job
        // is still on the stack. A long listing has given other work its turn already: its body
        // is parsed piece by piece from the event loop as it arrives.
    } else {
        emit finishedWithError(r);
    }

    deleteLater();
    return false;
}

QString LsColJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
    RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    // Keys come in ascending order, so "permissions" is handled before "share-types".
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            result.modtime = 0;
            if (const auto seconds = DavXml::httpDateSeconds(value)) {
                result.modtime = std::max<int64_t>(*seconds, 0);
            } else {
                const auto date = Utility::parseHttpDate(value);
                if (date.isValid() && date.toSecsSinceEpoch() > 0) {
                    result.modtime = date.toSecsSinceEpoch();
                }
            }
        } else if (property == QLatin1String("getcontentlength")) {
            result.size = DavXml::nonNegativeNumber(value).value_or(0);
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // Since "permissions" is handled first, a null set here means the server sent none.
            if (result.remotePerm.isNull()) {
                qCWarning(lcLsColJob) << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::Shared);
                result.sharedByMe = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.e2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            result.locked = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                         : SyncFileItemEnums::LockStatus::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            // Only the three known owner types; anything else would be an invalid enum value.
            const auto ownerType = DavXml::nonNegativeNumber(value);
            result.lockOwnerType = ownerType && *ownerType <= static_cast<int64_t>(SyncFileItemEnums::LockOwnerType::TokenLock)
                ? static_cast<SyncFileItemEnums::LockOwnerType>(*ownerType)
                : SyncFileItemEnums::LockOwnerType::UserLock;
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            result.lockTime = DavXml::nonNegativeNumber(value).value_or(0);
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = DavXml::nonNegativeNumber(value).value_or(0);
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    if (result.isDirectory) {
        const auto sizeIt = map.constFind(QStringLiteral("size"));
        if (sizeIt != map.constEnd()) {
            result.folderSize = DavXml::nonNegativeNumber(sizeIt.value()).value_or(0);
        }

        const auto usedIt = map.constFind(FolderQuota::usedBytesC);
        const auto availableIt = map.constFind(FolderQuota::availableBytesC);
        if (usedIt != map.constEnd() && availableIt != map.constEnd()) {
            result.folderQuota.bytesUsed = DavXml::quotaBytes(usedIt.value());
            result.folderQuota.bytesAvailable = DavXml::quotaBytes(availableIt.value());
        }
    }
}

} // namespace TWC

#include "moc_lscoljob.cpp"
