#include "encryption/updatemetadataapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "utility.h"

#include <QBuffer>
#include <QUrlQuery>

namespace TWC {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account,
    const QByteArray &fileId,
    const QByteArray &b64Metadata,
    const QByteArray &lockedToken,
    const QByteArray &signature,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(lockedToken)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    auto request = EncryptionApi::newRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    if (EncryptionApi::isApi2(account())) {
        request.setRawHeader(EncryptionApi::tokenHeader, _token);
        // An empty signature sends no signature header at all.
        if (!_signature.isEmpty()) {
            request.setRawHeader(EncryptionApi::signatureHeader, _signature);
        }
    } else {
        query.addQueryItem(QString::fromLatin1(EncryptionApi::tokenHeader), QString::fromLatin1(_token));
    }
    auto url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(query);

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(EncryptionApi::percentEncoded(_b64Metadata)));
    // The body buffer has the job as its parent, so it lives as long as the job and the request
    // sent below.
    _body = new QBuffer(this);
    _body->setData(form.query(QUrl::PrettyDecoded).toLocal8Bit());

    qCInfo(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("PUT"), url, request, _body);
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    // Every status other than 200 is passed to `error` as it stands, whatever kind of failure it
    // comes from.
    const int status = EncryptionApi::replyStatus(*this);
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return false;
    }
    qCInfo(lcCseJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

} // namespace TWC

#include "moc_updatemetadataapijob.cpp"
