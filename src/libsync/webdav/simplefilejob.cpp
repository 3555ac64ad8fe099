/*
 * Runs one request with any verb, on the WebDAV URL of the job's path or on a given URL, and when
 * it finishes logs the verb, URL and status and passes the reply to finishedSignal.
 */
#include "webdav/simplefilejob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcSimpleFileJob, "vantory.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleFileJob::SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    // Kept only so that finished() can name the verb in its log line.
    _verb = verb;
    const auto reply = sendRequest(verb, url, req, requestBody);

    // An error seen right after sending is only logged; the job is started regardless and the
    // reply is returned.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << reply->errorString();
    }
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url() << "FINISHED WITH STATUS"
                            << replyStatusString();
    emit finishedSignal(reply());
    return true;
}

} // namespace TWC

#include "moc_simplefilejob.cpp"
