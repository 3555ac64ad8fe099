/*
 * Turns a search entry's thumbnail URL and icon name into one or two image sources.
 * Server-relative paths are resolved against the account URL, and icon names against the bundled
 * theme resources. iconsFromThumbnailAndFallbackIcon combines thumbnailSourceUrl and
 * fallbackIconSource. fallbackIconSource goes through themeIconForIconName, which falls through to
 * keywordIconForIconName when no resource file matches the name. providerPlaceholderIcon picks a
 * generic image from a provider id using the same keyword search.
 */
#include "search/searchresulticons.h"

#include <QFileInfo>
#include <QStringList>

#include <array>

namespace TWC::SearchResultIcons {

namespace {

    // Up to two words that select one icon file; nullptr fills the unused second slot and is
    // skipped during matching.
    struct KeywordIcon
    {
        std::array<const char *, 2> words;
        const char *file;
    };

    // Dark mode takes the white icons so they stay visible on a dark background.
    QString themeFolder(bool darkMode)
    {
        return darkMode ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
    }

    // A leading slash or backslash marks a path on the account's server rather than a full URL or
    // an icon name.
    bool isServerPath(const QString &text)
    {
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    // The server URL with its whole path replaced by the text before the first "?", and the
    // text after it as the query.
    QString onServer(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior behaviour)
    {
        const QStringList parts = text.split(QLatin1Char('?'), behaviour);
        QUrl url = serverUrl;
        url.setPath(parts.value(0), QUrl::DecodedMode);
        QString result = url.toString();
        if (parts.size() > 1) {
            result += QLatin1Char('?') + parts.at(1);
        }
        return result;
    }

    // The rules are tried in order, and within a rule each word in turn; the first
    // case-insensitive substring match wins, so an earlier rule outranks a later one.
    QString firstKeywordIcon(const QString &name, bool darkMode, const std::initializer_list<KeywordIcon> &rules)
    {
        for (const auto &rule : rules) {
            for (const char *word : rule.words) {
                if (word && name.contains(QLatin1String(word), Qt::CaseInsensitive)) {
                    return themeFolder(darkMode) + QLatin1String(rule.file);
                }
            }
        }
        // A name that matches no rule still gets an icon, change.svg.
        return themeFolder(darkMode) + QStringLiteral("change.svg");
    }

} // namespace

// Example: the thumbnail "/core/preview?x=1" with the icon "icon-folder" and a server URL gives
// the server preview URL, then ";", then the themed folder icon, with true. An empty thumbnail
// gives only the icon source, with false.
QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &fallbackIcon,
    const QUrl &serverUrl, bool darkMode)
{
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty()) {
        return {QString(), false};
    }
    // Without a server URL, both raw strings are joined and the flag is false, even if a thumbnail
    // comes first.
    if (serverUrl.isEmpty()) {
        return {thumbnailUrl + QLatin1Char(';') + fallbackIcon, false};
    }
    const QString thumbnail = thumbnailSourceUrl(thumbnailUrl, serverUrl);
    const QString fallback = fallbackIconSource(fallbackIcon, serverUrl, darkMode);
    if (thumbnail.isEmpty() && !fallback.isEmpty()) {
        return {fallback, false};
    }
    if (!thumbnail.isEmpty() && fallback.isEmpty()) {
        return {thumbnail, true};
    }
    return {thumbnail + QLatin1Char(';') + fallback, true};
}

QString thumbnailSourceUrl(const QString &thumbnailUrl, const QUrl &serverUrl)
{
    if (isServerPath(thumbnailUrl)) {
        // Empty parts are skipped here, so a trailing "?" adds no empty query to the thumbnail
        // URL.
        return onServer(thumbnailUrl, serverUrl, Qt::SkipEmptyParts);
    }
    return thumbnailUrl;
}

QString fallbackIconSource(const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
{
    if (isServerPath(fallbackIcon)) {
        // Empty parts are kept here, so a trailing "?" stays on the fallback URL.
        return onServer(fallbackIcon, serverUrl, Qt::KeepEmptyParts);
    }
    // An empty name skips theming and comes back empty.
    if (!fallbackIcon.isEmpty()) {
        const QString themed = themeIconForIconName(fallbackIcon, darkMode);
        if (!themed.isEmpty()) {
            return themed;
        }
    }
    return fallbackIcon;
}

QString themeIconForIconName(const QString &iconName, bool darkMode)
{
    const QUrl url(iconName);
    if (url.isValid() && !url.scheme().isEmpty()) {
        return iconName;
    }
    if (iconName.startsWith(QLatin1String("icon-"))) {
        // The second dash-separated word is the one looked up; "icon-folder-dark", for example,
        // looks for folder.svg first in the mode's folder, then in the shared theme folder.
        const QString word = iconName.split(QLatin1Char('-'), Qt::KeepEmptyParts).value(1);
        const QString themed = themeFolder(darkMode) + word + QStringLiteral(".svg");
        if (QFileInfo::exists(themed)) {
            return themed;
        }
        const QString plain = QStringLiteral(":/client/theme/") + word + QStringLiteral(".svg");
        if (QFileInfo::exists(plain)) {
            return plain;
        }
        return keywordIconForIconName(iconName, darkMode);
    }
    // Names without the "icon-" prefix get change.svg directly, without a keyword search.
    return themeFolder(darkMode) + QStringLiteral("change.svg");
}

QString keywordIconForIconName(const QString &iconName, bool darkMode)
{
    // Because the order decides ties, "icon-mail-message" gets wizard-talk.svg: the message rule
    // comes before the mail rule.
    return firstKeywordIcon(iconName, darkMode,
        {
            {{"message", "talk"}, "wizard-talk.svg"},
            {{"folder", nullptr}, "folder.svg"},
            {{"deck", nullptr}, "deck.svg"},
            {{"contacts", nullptr}, "wizard-groupware.svg"},
            {{"calendar", nullptr}, "calendar.svg"},
            {{"mail", nullptr}, "email.svg"},
        });
}

QString providerPlaceholderIcon(const QString &providerId, bool darkMode)
{
    // Example: the provider id "files" contains "file" and gets edit.svg; "settings" matches no
    // rule and gets change.svg.
    return firstKeywordIcon(providerId, darkMode,
        {
            {{"message", "talk"}, "wizard-talk.svg"},
            {{"file", nullptr}, "edit.svg"},
            {{"deck", nullptr}, "deck.svg"},
            {{"calendar", nullptr}, "calendar.svg"},
            {{"mail", nullptr}, "email.svg"},
            {{"comment", nullptr}, "comment.svg"},
        });
}

} // namespace TWC::SearchResultIcons
