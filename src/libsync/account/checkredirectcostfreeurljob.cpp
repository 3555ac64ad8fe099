/*
 * Sends a GET to the account URL plus "/index.php/204" with redirects turned off, so a redirect
 * comes back as its own status. finished() logs any redirect target and hands the status to
 * jobFinished, and a timeout during a running reply is reported with its URL.
 */
#include "account/checkredirectcostfreeurljob.h"

#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "vantory.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    // Without this the reply would follow the redirect, and jobFinished would carry the target's
    // status instead of the 301–307 code.
    setFollowRedirects(false);
    sendRequest(QByteArrayLiteral("GET"), Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    // Only a reply that is still running gets the timeout signal; the base class handles the
    // timeout in every case.
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    }
    AbstractNetworkJob::onTimedOut();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    const int statusCode = httpStatus();
    if (statusCode >= 301 && statusCode <= 307) {
        const auto redirectionTarget = reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Redirecting cost-free URL" << reply()->url() << " to"
                                               << redirectionTarget;
    }
    emit jobFinished(statusCode);
    return true;
}

} // namespace TWC

#include "moc_checkredirectcostfreeurljob.cpp"
