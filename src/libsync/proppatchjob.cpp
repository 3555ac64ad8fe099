/*
 * Builds a WebDAV PROPPATCH request that sets the properties given through setProperties on one
 * path, and turns the server's answer into a success or finishedWithError signal. start writes one
 * XML element per map entry inside a single set block, in the map's key order. It then sends the
 * body and hands over to the base job, which calls finished when the reply is done.
 */
#include "proppatchjob.h"

#include <QBuffer>

namespace TWC {

Q_LOGGING_CATEGORY(lcProppatchJob, "vantory.sync.networkjob.proppatch", QtInfoMsg)

namespace {
    // Values and namespaces are text inside the XML body: markup characters in them must
    // not change its structure.
    QByteArray xmlEscaped(const QByteArray &text)
    {
        QByteArray result;
        result.reserve(text.size());
        // Each markup character becomes its entity, so the value a<b&c is sent as a&lt;b&amp;c;
        // every other byte passes through unchanged.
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
        // The namespace is everything before the last colon, so the key urn:x:tag gives namespace
        // urn:x and element tag. A key with no colon gives an element without an xmlns attribute.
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

    // The buffer is a child of the job, so it lives as long as the request body may still be read.
    auto buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest(QByteArrayLiteral("PROPPATCH"), makeDavUrl(path()), QNetworkRequest(), buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Only 207 Multi-Status is taken as success. For a 302 the redirect target is added to the
    // warning.
    if (httpResultCode == 207) {
        emit success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode
                                  << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        emit finishedWithError();
    }
    return true;
}

} // namespace TWC
