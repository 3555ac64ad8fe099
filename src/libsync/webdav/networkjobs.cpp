/*
 * Finds a file's private link with a PROPFIND of its file id and private link, and falls back to a
 * link built from the caller's numeric id when the answer has neither or the request fails.
 */
#include "webdav/networkjobs.h"

#include "webdav/davnamespaces.h"

namespace TWC {

void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    // Built before the request and captured by copy so both handlers can fall back to it; it stays
    // empty when the id is empty.
    QString oldUrl;
    if (!numericFileId.isEmpty()) {
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }

    const auto job = new PropfindJob(account, remotePath, target);
    job->setProperties({ DavNamespaces::tw() + ":fileid", DavNamespaces::tw() + ":privatelink" });
    job->setTimeout(10 * 1000);
    // With target as the context object, Qt drops these connections when target is destroyed, so
    // targetFun is not called after that.
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const auto privateLinkUrl = result[QStringLiteral("privatelink")].toString();
        const auto fileId = result[QStringLiteral("fileid")].toByteArray();
        if (!privateLinkUrl.isEmpty()) {
            targetFun(privateLinkUrl);
        } else if (!fileId.isEmpty()) {
            targetFun(account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded));
        } else {
            targetFun(oldUrl);
        }
    });
    QObject::connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), target, [=](QNetworkReply *) {
        targetFun(oldUrl);
    });
    job->start();
}

} // namespace TWC
