#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace TWC {

// One action of an activity entry: a server-declared request or link, or one of the
// client's own ("REPLY", "DELETE").
class ActivityLink
{
    Q_GADGET

    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    Q_PROPERTY(bool primary MEMBER primary)

public:
    bool operator==(const ActivityLink &) const = default;

    static ActivityLink fromJson(const QJsonObject &json);

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ActivityLink)
