/*
 * Reads chosen properties of one path. start() sends a depth-0 PROPFIND, and finished() reads a
 * 207 body with a Text-mode MultistatusReader, merging the properties of every 200 propstat into
 * one map keyed by local name, which result() carries. Tags and system tags are rebuilt from the
 * nested elements that Text mode keeps. Any other status, or a body that cannot be read, ends in
 * finishedWithError(reply).
 */
#include "webdav/propfindjob.h"

#include "webdav/davxml.h"
#include "webdav/lscoljob.h"
#include "webdav/multistatusreader.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcPropfindJob, "vantory.sync.networkjob.propfind", QtInfoMsg)

namespace {
    // The values of a 200 propstat; tags and system tags come unpacked from their elements.
    void addProperties(QVariantMap &values, const MultistatusReader::Propstat &propstat)
    {
        for (auto it = propstat.properties.constBegin(); it != propstat.properties.constEnd(); ++it) {
            const QString &name = it.key();
            // Tags come from the property's tag elements in document order, so
            // <tags><tag>a</tag><tag>b</tag></tags> gives ["a", "b"].
            if (name == QLatin1String("tags")) {
                QStringList tags;
                for (const auto &element : propstat.elements) {
                    if (element.property == name && element.name == QLatin1String("tag")) {
                        tags.append(element.text);
                    }
                }
                values.insert(name, tags);
            } else if (name == QLatin1String("system-tags")) {
                QVariantList systemTags;
                for (const auto &element : propstat.elements) {
                    if (element.property == name && element.name == QLatin1String("system-tag")) {
                        // Each system tag becomes a map holding its text under "tag" plus its
                        // attributes by local name; the attributes are inserted afterwards, so an
                        // attribute named tag would replace the text.
                        QVariantMap systemTag;
                        systemTag.insert(QStringLiteral("tag"), element.text);
                        for (auto attribute = element.attributes.constBegin(); attribute != element.attributes.constEnd(); ++attribute) {
                            systemTag.insert(attribute.key(), attribute.value());
                        }
                        systemTags.append(systemTag);
                    }
                }
                values.insert(name, systemTags);
            } else {
                // Keys are local names, so a later propstat or response with the same name
                // replaces an earlier value.
                values.insert(name, it.value());
            }
        }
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
    // An empty list is only logged; the request still goes out.
    if (properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    QNetworkRequest req;
    req.setPriority(QNetworkRequest::HighPriority);
    // Depth 0 asks for the path itself, not its children.
    req.setRawHeader(QByteArrayLiteral("Depth"), QByteArrayLiteral("0"));

    sendRequest(QByteArrayLiteral("PROPFIND"), makeDavUrl(path()), req, DavXml::propfindBody(properties));

    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpResultCode = httpStatus();

    if (httpResultCode == 207) {
        QVariantMap values;
        MultistatusReader reader(
            [&values](const MultistatusReader::Response &response) {
                for (const auto &propstat : response.propstats) {
                    if (propstat.ok) {
                        addProperties(values, propstat);
                    }
                }
                // The handler never refuses, so read() fails only for reasons in the body itself.
                return true;
            },
            MultistatusReader::Values::Text);
        if (!reader.read(reply()->readAll())) {
            // The reader may not know where the error lies; in that case -1, -1 is logged.
            const auto position = reader.xmlErrorPosition().value_or(std::pair<qint64, qint64>(-1, -1));
            qCWarning(lcPropfindJob) << "XML parser error: " << reader.xmlError() << position.first << position.second;
            emit finishedWithError(reply());
        } else {
            emit result(values);
        }
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        emit finishedWithError(reply());
    }
    return true;
}

} // namespace TWC

#include "moc_propfindjob.cpp"
