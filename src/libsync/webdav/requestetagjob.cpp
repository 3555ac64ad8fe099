#include "requestetagjob.h"

#include "httplogger.h"

#include <QBuffer>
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

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");
    auto buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);

    sendRequest(QByteArrayLiteral("PROPFIND"), makeDavUrl(path()), req, buf);

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207) {
        QXmlStreamReader reader(reply());
        reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
        QByteArray etag;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")) {
                if (reader.name() == QLatin1String("getetag")) {
                    const auto etagText = reader.readElementText().toUtf8();
                    const auto parsedTag = parseEtag(etagText.constData());
                    etag += parsedTag.isEmpty() ? etagText : parsedTag;
                }
            }
        }
        // Servers write the zone as "GMT", which the RFC 2822 reader does not take.
        const QDateTime time = QDateTime::fromString(
            QString::fromLatin1(_responseTimestamp).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
        emit etagRetrieved(etag, time);
        emit finishedWithResult(etag);
    } else {
        emit finishedWithResult(HttpError { httpCode, errorString() });
    }
    return true;
}

} // namespace TWC
