/*
 * Fetches an encrypted folder's metadata with a GET on the job's path, asking for JSON, and hands
 * the parsed body to listeners when the reply finishes. finished() turns any status other than 200
 * into error() and otherwise emits jsonReceived once.
 */
#include "encryption/getmetadataapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "utility.h"

#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcCseJob, "vantory.sync.networkjob.clientsideencrypt", QtInfoMsg)

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    auto request = EncryptionApi::newRequest();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    // The account URL and the job's path are joined first, and the format query is set on the
    // joined URL.
    auto url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(query);

    qCInfo(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("GET"), url, request);
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    if (EncryptionApi::isApi2(account())) {
        // Read before jsonReceived is emitted, so its handlers can already call signature().
        _signature = reply()->rawHeader(EncryptionApi::signatureHeader);
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace TWC

#include "moc_getmetadataapijob.cpp"
