/*
 * Keeps one sharee's identity and display data, and builds its shown label and an icon URL tinted
 * with the theme's text colour.
 */
#include "filedetails/sharee.h"

#include "theme/ostrivatheme.h"

namespace TWC {

namespace {
    QString withoutColourFolders(QString iconUrl)
    {
        // Every "/black" and "/white" is removed, only at construction; setIconUrl stores its text
        // as given.
        iconUrl.remove(QStringLiteral("/black"));
        iconUrl.remove(QStringLiteral("/white"));
        return iconUrl;
    }
}

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(withoutColourFolders(iconUrl))
{
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        // The type becomes a suffix; User and the lookup rows show the bare name.
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    _displayName = displayName;
}

void Sharee::setType(Type type)
{
    _type = type;
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    _iconUrl = iconUrl;
}

void Sharee::setUseColouredIcon(bool useColouredIcon)
{
    // An unchanged flag skips the recompute.
    if (_useColouredIcon == useColouredIcon) {
        return;
    }
    _useColouredIcon = useColouredIcon;
    refreshColouredIconUrl();
}

bool Sharee::refreshColouredIconUrl()
{
    // With nothing to tint, or tinting off, the coloured URL is left as it was.
    if (_iconUrl.isEmpty() || !_useColouredIcon) {
        return false;
    }
    const auto previous = _iconUrlColoured;
    _iconColour = OstrivaTheme().fontColor();
    _iconUrlColoured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    return _iconUrlColoured != previous;
}

} // namespace TWC

#include "moc_sharee.cpp"
