/*
 * Sends a HEAD request for the URL makeAccountUrl() builds from the job's path, then hands the
 * reply unjudged to listeners of exists().
 */
#include "webdav/entityexistsjob.h"

namespace TWC {

EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest(QByteArrayLiteral("HEAD"), makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    emit exists(reply());
    return true;
}

} // namespace TWC

#include "moc_entityexistsjob.cpp"
