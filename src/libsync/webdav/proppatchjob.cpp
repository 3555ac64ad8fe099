/*
 * Sets properties of one path. start() sends a PROPPATCH whose body DavXml::proppatchBody builds.
 * finished() counts the change as made only when the status is 207, the body reads fully and every
 * propstat carries a 2xx status; otherwise finishedWithError() follows.
 */
#include "webdav/proppatchjob.h"

#include "webdav/davxml.h"
#include "webdav/multistatusreader.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcProppatchJob, "vantory.sync.networkjob.proppatch", QtInfoMsg)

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

    // No Depth header is set; the request carries only the body.
    sendRequest(QByteArrayLiteral("PROPPATCH"), makeDavUrl(path()), QNetworkRequest(), DavXml::proppatchBody(_properties));
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = httpStatus();

    if (httpResultCode == 207) {
        // A 207 answer may refuse some or all of the properties in propstats of their own; an
        // answer that cannot be read confirms nothing.
        QStringList refused;
        MultistatusReader reader([&refused](const MultistatusReader::Response &response) {
            for (const auto &propstat : response.propstats) {
                const QString status = propstat.status.trimmed();
                // The second space-separated field is the code, so "HTTP/1.1 403 Forbidden" gives
                // "403" and is refused. A propstat with no status gives an empty field and is
                // refused too. A response holding only its own status has no propstats and adds
                // nothing here.
                if (!status.section(QLatin1Char(' '), 1, 1).startsWith(QLatin1Char('2'))) {
                    refused.append(status);
                }
            }
            return true;
        });
        // Refusals gathered before a read error are not reported; only the failure is.
        if (!reader.read(reply()->readAll())) {
            qCWarning(lcProppatchJob) << "the answer could not be read:" << reader.xmlError();
            emit finishedWithError();
        } else if (refused.isEmpty()) {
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
