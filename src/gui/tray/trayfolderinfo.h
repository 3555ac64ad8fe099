#pragma once

#include <QMetaType>
#include <QString>

namespace TWC {

// One entry of the tray's folder menu: the account's synchronised folder or a team folder.
class TrayFolderInfo
{
    Q_GADGET

    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)

public:
    enum FolderType {
        LocalFolder,
        GroupFolder,
    };
    Q_ENUM(FolderType)

    [[nodiscard]] bool isGroupFolder() const { return folderType == GroupFolder; }

    // The menu shows one entry per place: name and parent are only how it is shown.
    friend bool operator==(const TrayFolderInfo &a, const TrayFolderInfo &b)
    {
        return a.fullPath == b.fullPath && a.folderType == b.folderType;
    }

    QString name;
    QString parentPath;
    QString fullPath;
    FolderType folderType = LocalFolder;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::TrayFolderInfo)
