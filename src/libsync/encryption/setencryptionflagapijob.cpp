/*
 * Sends one request that sets or clears a folder's encrypted mark by file id. The URL is built at
 * construction from the end-to-end base path. start() chooses PUT or DELETE from the flag action,
 * and finished() turns the reply into either success or error.
 */
#include "encryption/setencryptionflagapijob.h"

#include "encryption/encryptionapijobs_p.h"
#include "encryption/encryptionhelper.h"

#include "utility.h"

namespace TWC {

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
    FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("encrypted/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    const auto request = EncryptionApi::newRequest();
    const auto url = Utility::concatUrlPath(account()->url(), path());
    qCInfo(lcCseJob) << "marking the file with id" << _fileId << "as"
                     << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    sendRequest(_flagAction == Set ? QByteArrayLiteral("PUT") : QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = EncryptionApi::replyStatus(*this);
    // The reply body is read only for the log excerpt; it is never parsed.
    qCInfo(lcCseJob) << "Encryption Flag Return" << bodyExcerpt(reply()->readAll());
    // Any status other than 200 is an error, including 0 when no complete answer came.
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        emit error(_fileId, status, errorString());
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace TWC

#include "moc_setencryptionflagapijob.cpp"
