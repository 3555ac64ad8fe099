/*
 * Serves callers that choose the verb, URL and request themselves: startRequest sends the request
 * and starts the job, and finished hands the raw reply on through finishedSignal.
 */
#include "network/simplenetworkjob.h"

namespace TWC {

SimpleNetworkJob::SimpleNetworkJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    auto reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    emit finishedSignal(reply());
    return true;
}

} // namespace TWC

#include "moc_simplenetworkjob.cpp"
