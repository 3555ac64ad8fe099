/*
 * Posts a folder's first encoded metadata under its lock token. The URL is fixed at construction
 * from the file id. start() shapes the request for the server's API version and fills a form body,
 * and finished() reports success only on status 200.
 */
#include "encryption/storemetadataapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "utility.h"

#include <QBuffer>
#include <QUrlQuery>

namespace TWC {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account,
    const QByteArray &fileId,
    const QByteArray &token,
    const QByteArray &b64Metadata,
    const QByteArray &signature,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

void StoreMetaDataApiJob::start()
{
    auto request = EncryptionApi::newRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    // API 2 sends the token and the signature as headers; older servers take the token as a query
    // item and get no signature.
    if (EncryptionApi::isApi2(account())) {
        request.setRawHeader(EncryptionApi::tokenHeader, _token);
        // An empty signature is only logged, and the request still goes out without that header.
        if (_signature.isEmpty()) {
            qCWarning(lcCseJob) << "empty signature for" << _fileId;
        } else {
            request.setRawHeader(EncryptionApi::signatureHeader, _signature);
        }
    } else {
        query.addQueryItem(QString::fromLatin1(EncryptionApi::tokenHeader), QString::fromLatin1(_token));
    }
    auto url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(query);

    // Parented to the job, so the body stays alive while the request reads it and is freed along
    // with the job.
    _body = new QBuffer(this);
    // Percent-encoding keeps characters of the base64 text such as "+" intact in the urlencoded
    // body.
    _body->setData(QByteArrayLiteral("metaData=") + EncryptionApi::percentEncoded(_b64Metadata));

    qCInfo(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("POST"), url, request, _body);
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    if (status != 200) {
        qCWarning(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return false;
    }
    qCInfo(lcCseJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

} // namespace TWC

#include "moc_storemetadataapijob.cpp"
