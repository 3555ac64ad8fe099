#pragma once

#include <QPair>
#include <QString>
#include <QUrl>

namespace TWC::SearchResultIcons {

// The image sources of unified-search rows, for the tray image provider: a source is a URL on
// the account's server, a URL of another scheme, or a resource path under ":/client"; two are
// joined by ";" and tried in order. Dark mode picks the white icons, otherwise the black ones.

// The row's sources and whether the first of them is the entry's thumbnail.
QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &fallbackIcon,
    const QUrl &serverUrl, bool darkMode);
QString thumbnailSourceUrl(const QString &thumbnailUrl, const QUrl &serverUrl);
QString fallbackIconSource(const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode);
QString themeIconForIconName(const QString &iconName, bool darkMode);
QString keywordIconForIconName(const QString &iconName, bool darkMode);
QString providerPlaceholderIcon(const QString &providerId, bool darkMode);

} // namespace TWC::SearchResultIcons
