#pragma once

#include "tundroexport.h"

#include <QByteArray>
#include <QDebug>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace TWC {

// What the server allows on one item, as one 16-bit word. Bit 0 tells a set that came
// from the server or the journal apart from "nothing known", so a null set and a set
// without any permission are different values and the journal keeps them apart.
class TUNDRO_EXPORT RemotePermissions
{
public:
    // Bit numbers; the letters of the journal and server forms are given alongside.
    enum Permissions {
        Readable = 1, // G
        Writable = 2, // W
        Deletable = 3, // D
        Renamable = 4, // N
        Movable = 5, // V
        FileCreatable = 6, // C
        FolderCreatable = 7, // K
        Resharable = 8, // R
        Shared = 9, // S
        Mounted = 10, // M
        InsideMount = 11, // m
    };

    enum MountedPermissionAlgorithm {
        // The server reports which item is the mount root; "M" on anything else means
        // the item only lies inside mounted storage.
        ConsultMountRoot = 0,
        IgnoreMountRoot = 1,
        TrustMountedFlag = IgnoreMountRoot,
    };

    RemotePermissions() = default;

    bool isNull() const { return !(_value & notNullBit); }
    bool hasPermission(Permissions p) const { return _value & (1 << p); }
    void setPermission(Permissions p) { _value |= (1 << p) | notNullBit; }
    void unsetPermission(Permissions p) { _value &= ~(1 << p); }

    bool hasPermissionsForReadWrite() const
    {
        return hasPermission(Writable) || hasPermission(Deletable) || hasPermission(Renamable)
            || hasPermission(Movable) || hasPermission(FileCreatable) || hasPermission(FolderCreatable);
    }

    friend bool operator==(const RemotePermissions &a, const RemotePermissions &b)
    {
        return a._value == b._value;
    }

    // Journal form: the letters in bit order, a lone blank for a set without permissions,
    // empty for the null set.
    QByteArray toDbValue() const;
    QString toString() const;
    static RemotePermissions fromDbValue(const QByteArray &value);

    // Reads the server's "permissions" property; `properties` holds the item's other
    // properties, of which "share-attributes" and "is-mount-root" are consulted.
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QString> &properties);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QVariantMap &properties);

private:
    static constexpr quint16 notNullBit = 1;

    template <typename Char>
    static RemotePermissions fromLetters(const Char *letters, qsizetype size);

    template <typename Map>
    static RemotePermissions fromServerStringImpl(const QString &value, MountedPermissionAlgorithm algorithm,
        const Map &properties);

    quint16 _value = 0;
};

TUNDRO_EXPORT QDebug operator<<(QDebug debug, const RemotePermissions &permissions);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::RemotePermissions)
