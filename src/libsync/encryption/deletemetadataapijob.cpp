/*
 * Sends a DELETE for an encrypted folder's metadata document, carrying the folder's lock token in
 * a header, and turns the reply into one of two signals keyed by the folder's file id. The
 * constructor fixes the path, start builds and sends the request, and finished judges the status.
 */
#include "encryption/deletemetadataapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "utility.h"

namespace TWC {

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    auto request = EncryptionApi::newRequest();
    request.setRawHeader(EncryptionApi::tokenHeader, _token);
    const auto url = Utility::concatUrlPath(account()->url(), path());
    sendRequest(QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
    qCInfo(lcCseJob) << "Starting the request to remove the metadata.";
}

bool DeleteMetadataApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    // Only 200 counts as success. The warning includes an excerpt of the reply body, so a refused
    // delete can be told apart in the log. Both branches return true.
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status << "Full Error Log"
                            << bodyExcerpt(reply()->readAll());
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace TWC

#include "moc_deletemetadataapijob.cpp"
