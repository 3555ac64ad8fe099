#include "webdav/proppatchjob.h"

#include "webdav/davxml.h"

#include <QXmlStreamReader>

namespace TWC {

Q_LOGGING_CATEGORY(lcProppatchJob, "vantory.sync.networkjob.proppatch", QtInfoMsg)

namespace {
    // The status lines of the answer's propstats that do not report success: a 207 answer
    // may refuse some or all of the properties.
    QStringList refusedStatuses(const QByteArray &body)
    {
        QStringList refused;
        QXmlStreamReader reader(body);
        bool insidePropstat = false;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (reader.namespaceUri() != QLatin1String("DAV:")) {
                continue;
            }
            if (type == QXmlStreamReader::StartElement) {
                if (reader.name() == QLatin1String("propstat")) {
                    insidePropstat = true;
                } else if (insidePropstat && reader.name() == QLatin1String("status")) {
                    const QString status = reader.readElementText().trimmed();
                    const auto code = status.section(QLatin1Char(' '), 1, 1);
                    if (!code.startsWith(QLatin1Char('2'))) {
                        refused.append(status);
                    }
                }
            } else if (type == QXmlStreamReader::EndElement && reader.name() == QLatin1String("propstat")) {
                insidePropstat = false;
            }
        }
        return refused;
    }
}

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(QMap<QByteArray, QByteArray> properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

void ProppatchJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    }

    sendRequest(QByteArrayLiteral("PROPPATCH"), makeDavUrl(path()), QNetworkRequest(), DavXml::proppatchBody(_properties));
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = httpStatus();

    if (httpResultCode == 207) {
        const auto refused = refusedStatuses(reply()->readAll());
        if (refused.isEmpty()) {
            emit success();
        } else {
            qCWarning(lcProppatchJob) << "the server refused properties:" << refused;
            emit finishedWithError();
        }
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode
                                  << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        emit finishedWithError();
    }
    return true;
}

} // namespace TWC

#include "moc_proppatchjob.cpp"
