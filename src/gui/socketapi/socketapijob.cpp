/*
 * A job holds one extension request's id, arguments and listener, and answers it with one line
 * "RESOLVE|id|response" or "REJECT|id|response"; a response that holds a line break is dropped by
 * the listener.
 */
#include "socketapi/socketapijob.h"

#include "socketapi/socketlistener.h"

namespace TWC {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::resolveWith(const QString &response) const
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::rejectWith(const QString &response) const
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace TWC

#include "moc_socketapijob.cpp"
