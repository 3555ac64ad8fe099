/*
 * Asks the OCS navigation endpoint for the server's apps with a GET and forwards a successful
 * answer as appsJobFinished; failures come only as the inherited ocsError.
 */
#include "accounts/ocsnavigationappsjob.h"

namespace TWC {

OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb(QByteArrayLiteral("GET"));
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(QJsonDocument reply, int statusCode)
{
    emit appsJobFinished(reply, statusCode);
}

} // namespace TWC

#include "moc_ocsnavigationappsjob.cpp"
