#include "webdav/propfindjob.h"

#include "webdav/davxml.h"
#include "webdav/lscoljob.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcPropfindJob, "vantory.sync.networkjob.propfind", QtInfoMsg)

namespace {
    // Every element below `root` with that local name, whatever its namespace, in document
    // order.
    QList<QDomElement> elementsNamed(const QDomElement &root, const QString &localName)
    {
        QList<QDomElement> found;
        for (auto child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (child.localName() == localName) {
                found.append(child);
            }
            found.append(elementsNamed(child, localName));
        }
        return found;
    }

    // Properties are read only from a DAV prop of a propstat whose status is 200: the
    // properties of a 404 propstat are absent, not empty.
    bool isInOkPropstat(const QDomElement &prop)
    {
        const auto dav = QStringLiteral("DAV:");
        const QDomElement propstat = prop.parentNode().toElement();
        if (prop.namespaceURI() != dav || propstat.isNull() || propstat.namespaceURI() != dav
            || propstat.localName() != QLatin1String("propstat")) {
            return false;
        }
        for (auto child = propstat.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (child.namespaceURI() == dav && child.localName() == QLatin1String("status")) {
                return DavXml::isOkStatusLine(child.text());
            }
        }
        return false;
    }
}

PropfindJob::PropfindJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(QList<QByteArray> properties)
{
    _properties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    const QList<QByteArray> properties = _properties;
    if (properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    QNetworkRequest req;
    req.setPriority(QNetworkRequest::HighPriority);
    req.setRawHeader(QByteArrayLiteral("Depth"), QByteArrayLiteral("0"));

    sendRequest(QByteArrayLiteral("PROPFIND"), makeDavUrl(path()), req, DavXml::propfindBody(properties));

    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = httpStatus();

    if (httpResultCode == 207) {
        QDomDocument domDocument;
        QString errorMsg;
        int errorLine = -1;
        int errorColumn = -1;

        if (!domDocument.setContent(reply(), true, &errorMsg, &errorLine, &errorColumn)) {
            qCWarning(lcPropfindJob) << "XML parser error: " << errorMsg << errorLine << errorColumn;
            emit finishedWithError(reply());
        } else {
            emit result(processPropfindDomDocument(domDocument));
        }
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        emit finishedWithError(reply());
    }
    return true;
}

QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantMap items;
    if (!domDocument.hasChildNodes()) {
        return items;
    }

    const auto elements = elementsNamed(domDocument.documentElement(), QStringLiteral("prop"));
    for (const auto &propElement : elements) {
        if (!isInOkPropstat(propElement)) {
            continue;
        }
        for (auto child = propElement.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const auto name = child.localName();
            if (!DavXml::isExpectedProperty(child.namespaceURI(), name)) {
                continue;
            }
            if (name == QLatin1String("tags")) {
                items.insert(name, processTagsInPropfindDomDocument(domDocument));
            } else if (name == QLatin1String("system-tags")) {
                items.insert(name, processSystemTagsInPropfindDomDocument(domDocument));
            } else {
                items.insert(name, child.text());
            }
        }
    }
    return items;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QStringList tags;
    const auto elements = elementsNamed(domDocument.documentElement(), QStringLiteral("tag"));
    for (const auto &element : elements) {
        tags.append(element.text());
    }
    return tags;
}

QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantList systemTags;
    const auto elements = elementsNamed(domDocument.documentElement(), QStringLiteral("system-tag"));
    for (const auto &element : elements) {
        QVariantMap systemTag;
        systemTag.insert(QStringLiteral("tag"), element.text());
        const auto attributes = element.attributes();
        for (int a = 0; a < attributes.count(); ++a) {
            const auto attribute = attributes.item(a).toAttr();
            systemTag.insert(attribute.localName(), attribute.value());
        }
        systemTags.append(systemTag);
    }
    return systemTags;
}

} // namespace TWC

#include "moc_propfindjob.cpp"
