/*
 * Builds an ActivityLink from one JSON action object of a server reply, decoding the label and
 * copying the link, the request verb and the primary flag.
 */
#include "activities/activitylink.h"

#include <QUrl>

namespace TWC {

ActivityLink ActivityLink::fromJson(const QJsonObject &json)
{
    ActivityLink link;
    // Servers send labels percent-encoded ("Accept%20call").
    link.label = QUrl::fromPercentEncoding(json.value(QLatin1String("label")).toString().toUtf8());
    link.link = json.value(QLatin1String("link")).toString();
    // The JSON "type" field holds the request verb.
    link.verb = json.value(QLatin1String("type")).toString().toUtf8();
    link.primary = json.value(QLatin1String("primary")).toBool();
    return link;
}

} // namespace TWC

#include "moc_activitylink.cpp"
