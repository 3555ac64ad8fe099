#pragma once

#include <QMetaType>
#include <QString>

namespace TWC {

// One folder the tray's folder menu offers: a synchronised folder or a team folder.
class TrayFolderInfo
{
    Q_GADGET

    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder MEMBER isGroupFolder)

public:
    bool operator==(const TrayFolderInfo &) const = default;

    QString name;
    QString parentPath;
    QString fullPath;
    bool isGroupFolder = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::TrayFolderInfo)
