/*
 * Sends the one DELETE request of DeleteJob with its headers set in a fixed order: folder token,
 * then the caller's headers, then the trash-bin flag, so a later header of the same name replaces
 * an earlier one.
 */
#include "webdav/deletejob.h"

namespace TWC {

DeleteJob::DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
    QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
    QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty()) {
        req.setRawHeader(QByteArrayLiteral("e2e-token"), _folderToken);
    }
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        req.setRawHeader(QByteArrayLiteral("X-VY-Skip-Trashbin"), QByteArrayLiteral("true"));
    }

    // A default QUrl is invalid, so a job made with the path constructor always takes the path
    // branch.
    if (_url.isValid()) {
        startRequest(QByteArrayLiteral("DELETE"), _url, req);
    } else {
        startRequest(QByteArrayLiteral("DELETE"), req);
    }
}

} // namespace TWC

#include "moc_deletejob.cpp"
