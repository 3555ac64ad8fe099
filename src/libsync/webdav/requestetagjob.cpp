#include "webdav/requestetagjob.h"

#include "webdav/davxml.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QXmlStreamReader>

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
        QXmlStreamReader reader(reply());
        reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
        // Only tags of a 200 propstat count: a 404 propstat's empty getetag is no tag.
        QByteArray etag;
        QByteArray propstatEtag;
        bool propstatIsOk = false;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (reader.namespaceUri() != QLatin1String("DAV:")) {
                continue;
            }
            if (type == QXmlStreamReader::StartElement) {
                if (reader.name() == QLatin1String("propstat")) {
                    propstatEtag.clear();
                    propstatIsOk = false;
                } else if (reader.name() == QLatin1String("status")) {
                    propstatIsOk = DavXml::isOkStatusLine(reader.readElementText());
                } else if (reader.name() == QLatin1String("getetag")) {
                    propstatEtag += parseEtag(reader.readElementText().toUtf8().constData());
                }
            } else if (type == QXmlStreamReader::EndElement && reader.name() == QLatin1String("propstat")) {
                if (propstatIsOk) {
                    etag += propstatEtag;
                }
                propstatEtag.clear();
            }
        }
        if (reader.hasError()) {
            // A cut-off or broken answer has no trustworthy tag; an empty one would read as a
            // change, a partial one as whatever it happens to be.
            qCWarning(lcEtagJob) << "Unreadable ETag answer:" << reader.errorString();
            emit finishedWithResult(HttpError { httpCode, errorString() });
            return true;
        }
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
