/*
 * Holds one preview of an activity entry as a value type. Q_GADGET with MEMBER properties lets QML
 * read each field by name, the defaulted operator== compares every field, and Q_DECLARE_METATYPE
 * lets a PreviewData travel in a QVariant.
 */
#pragma once

#include <QMetaType>
#include <QString>

namespace TWC {

// One preview image of an activity entry.
class PreviewData
{
    Q_GADGET

    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(qint64 fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)

public:
    bool operator==(const PreviewData &) const = default;

    QString source;
    QString link;
    QString mimeType;
    // Server file ids outgrow 32 bits.
    qint64 fileId = 0;
    QString view;
    bool isMimeTypeIcon = false;
    QString filename;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::PreviewData)
