#include "webdav/movejob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcMoveJob, "vantory.sync.networkjob.move", QtInfoMsg)

namespace {
// A move that fails before it leaves is the remote move's concern, and its log is where the
// user of that category looks.
Q_LOGGING_CATEGORY(lcMoveStart, "vantory.sync.propagator.remotemove", QtInfoMsg)
}

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination,
    QMap<QByteArray, QByteArray> extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
    , _extraHeaders(std::move(extraHeaders))
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
    QMap<QByteArray, QByteArray> extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(std::move(extraHeaders))
{
}

void MoveJob::start()
{
    QNetworkRequest req;
    // The target is a path, so its slashes stay; every other reserved byte is encoded as the
    // server decodes it.
    req.setRawHeader(QByteArrayLiteral("Destination"), QUrl::toPercentEncoding(_destination, QByteArrayLiteral("/")));
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }

    const auto reply = sendRequest(QByteArrayLiteral("MOVE"), _url.isValid() ? _url : makeDavUrl(path()), req);
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcMoveStart) << " Network error: " << reply->errorString();
    }
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    emit finishedSignal();
    return true;
}

} // namespace TWC

#include "moc_movejob.cpp"
