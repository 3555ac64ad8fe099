#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace TWC {

// One possible or actual recipient of a share, a plain value held by shared pointer wherever
// it travels (search rows, user and group shares, the encrypted folder's metadata job).
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // The server's share types, and two rows only the sharee search shows.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    [[nodiscard]] QString format() const;
    [[nodiscard]] QString shareWith() const { return _shareWith; }
    [[nodiscard]] QString displayName() const { return _displayName; }
    [[nodiscard]] QString iconUrlColoured() const { return _iconUrlColoured; }
    [[nodiscard]] Type type() const { return _type; }
    [[nodiscard]] QString iconUrl() const { return _iconUrl; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    void setIconUrl(const QString &iconUrl);
    void setUseColouredIcon(bool useColouredIcon);
    // Recomputes the icon URL drawn in the theme's text colour; true when it changed.
    bool refreshColouredIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _useColouredIcon = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ShareePtr)
