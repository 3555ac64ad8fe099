/*
 * Fetches the ETag of one path with a depth-0 PROPFIND of getetag. On a readable 207 it emits
 * etagRetrieved with the tag and the time parsed from the answer's timestamp, then
 * finishedWithResult with the tag. Any other outcome gives finishedWithResult an HttpError with
 * the status and error text.
 */
#include "webdav/requestetagjob.h"

#include "network/httplogger.h"
#include "utility.h"
#include "webdav/davxml.h"
#include "webdav/multistatusreader.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcEtagJob, "vantory.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    req.setRawHeader(QByteArrayLiteral("Depth"), QByteArrayLiteral("0"));

    sendRequest(QByteArrayLiteral("PROPFIND"), makeDavUrl(path()), req, DavXml::propfindBody({ QByteArrayLiteral("getetag") }));

    // This runs right after sending, so only an error the reply already holds at that point is
    // logged.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = httpStatus();
    if (httpCode == 207) {
        // Only tags of a 200 propstat count: a 404 propstat's empty getetag is no tag.
        QByteArray etag;
        MultistatusReader reader([&etag](const MultistatusReader::Response &response) {
            for (const auto &propstat : response.propstats) {
                const auto it = propstat.properties.constFind(QStringLiteral("getetag"));
                if (propstat.ok && it != propstat.properties.constEnd()) {
                    // Tags of every 200 propstat are appended, so a single such propstat yields
                    // its parsed tag alone; with none, etag stays empty and is still emitted as
                    // the result.
                    etag += parseEtag(it.value().toUtf8().constData());
                }
            }
            return true;
        });
        if (!reader.read(reply()->readAll())) {
            // A cut-off or broken answer has no trustworthy tag; an empty one would read as a
            // change, a partial one as whatever it happens to be.
            qCWarning(lcEtagJob) << "Unreadable ETag answer:" << reader.xmlError();
            emit finishedWithResult(HttpError { httpCode, errorString() });
            return true;
        }
        // The raw timestamp bytes are read as Latin-1 and parsed as an HTTP date.
        const QDateTime time = Utility::parseHttpDate(QString::fromLatin1(_responseTimestamp));
        emit etagRetrieved(etag, time);
        emit finishedWithResult(etag);
    } else {
        emit finishedWithResult(HttpError { httpCode, errorString() });
    }
    return true;
}

} // namespace TWC

#include "moc_requestetagjob.cpp"
