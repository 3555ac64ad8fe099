/*
 * Sends one MKCOL, with an empty body and any extra headers, for a path below the WebDAV root or
 * for a full URL, and reports the outcome through one of two signals. A valid URL from the third
 * constructor takes precedence over the path.
 */
#include "webdav/mkcoljob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcMkColJob, "vantory.sync.networkjob.mkcol", QtInfoMsg)

MkColJob::MkColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    req.setRawHeader(QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0"));
    // Extra headers are set after the length, so an extra Content-Length replaces the zero.
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }

    // Only the URL constructor sets _url; the others leave it invalid, which selects the DAV path.
    sendRequest(QByteArrayLiteral("MKCOL"), _url.isValid() ? _url : makeDavUrl(path()), req);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Any reply error, HTTP error statuses that Qt reports as errors included, goes to
    // finishedWithError.
    if (reply()->error() != QNetworkReply::NoError) {
        emit finishedWithError(reply());
    } else {
        emit finishedWithoutError();
    }
    return true;
}

} // namespace TWC

#include "moc_mkcoljob.cpp"
