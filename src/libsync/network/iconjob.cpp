/*
 * Downloads an icon through the account and follows redirects itself. Each finished reply either
 * sends a new GET to its resolved target or ends the job with exactly one error or jobFinished
 * signal. _redirects counts hops across those requests.
 */
#include "network/iconjob.h"

#include "network/abstractnetworkjob.h"

#include <QNetworkRequest>

namespace TWC {

namespace {
    // As many hops as the network library's own redirect following would allow.
    constexpr int maxIconRedirects = 50;
}

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    sendGet(url);
}

void IconJob::sendGet(const QUrl &url)
{
    // Redirects are followed here rather than inside the network library, which would
    // carry the request's authorization along to whatever host a server names.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const auto reply = _account->sendRawRequest(QByteArrayLiteral("GET"), url, request);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    // Each hop's reply is freed, whether it redirects or ends the job.
    reply->deleteLater();

    const QUrl requestedUrl = reply->request().url();
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() == QNetworkReply::NoError && !target.isEmpty()) {
        target = requestedUrl.resolved(target);
        if (!AbstractNetworkJob::isFollowableRedirect(target)) {
            deleteLater();
            emit error(QNetworkReply::ProtocolUnknownError);
            return;
        }
        if (requestedUrl.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
            deleteLater();
            emit error(QNetworkReply::InsecureRedirectError);
            return;
        }
        // The counter counts hops already followed, so up to 50 redirects are sent and the 51st
        // fails.
        if (++_redirects > maxIconRedirects) {
            deleteLater();
            emit error(QNetworkReply::TooManyRedirectsError);
            return;
        }
        sendGet(target);
        return;
    }

    // The deletion waits for the event loop, so the job is still alive for the signal and its
    // slots.
    deleteLater();

    const auto networkError = reply->error();
    if (networkError != QNetworkReply::NoError) {
        emit error(networkError);
        return;
    }

    emit jobFinished(reply->readAll());
}

} // namespace TWC

#include "moc_iconjob.cpp"
