#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace TWC {

// The value of one placeholder of an activity's rich subject.
class RichSubjectParameter
{
    Q_GADGET

    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)

public:
    bool operator==(const RichSubjectParameter &) const = default;

    // The type, id and name of one entry of a rich subject's parameters.
    static RichSubjectParameter fromJson(const QJsonObject &json)
    {
        RichSubjectParameter parameter;
        parameter.type = json.value(QLatin1String("type")).toString();
        parameter.id = json.value(QLatin1String("id")).toString();
        parameter.name = json.value(QLatin1String("name")).toString();
        return parameter;
    }

    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::RichSubjectParameter)
