#include "webdav/proppatchjob.h"

#include <QBuffer>
#include <QXmlStreamReader>

namespace TWC {

Q_LOGGING_CATEGORY(lcProppatchJob, "vantory.sync.networkjob.proppatch", QtInfoMsg)

namespace {
    // Values and namespaces are text inside the XML body: markup characters in them must
    // not change its structure.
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

    QByteArray xmlEscaped(const QByteArray &text)
    {
        QByteArray result;
        result.reserve(text.size());
        for (const char c : text) {
            switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&apos;";
                break;
            default:
                result += c;
            }
        }
        return result;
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

    QByteArray propStr;
    for (auto it = _properties.constBegin(); it != _properties.constEnd(); ++it) {
        const QByteArray &keyName = it.key();
        QByteArray keyNs;
        QByteArray name = keyName;
        if (keyName.contains(':')) {
            const auto colIdx = keyName.lastIndexOf(':');
            keyNs = keyName.left(colIdx);
            name = keyName.mid(colIdx + 1);
        }

        propStr += "    <" + name;
        if (!keyNs.isEmpty()) {
            propStr += " xmlns=\"" + xmlEscaped(keyNs) + "\" ";
        }
        propStr += ">" + xmlEscaped(it.value()) + "</" + name + ">\n";
    }

    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
        + propStr + "  </d:prop></d:set>\n"
                    "</d:propertyupdate>\n";

    auto buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest(QByteArrayLiteral("PROPPATCH"), makeDavUrl(path()), QNetworkRequest(), buf);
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
