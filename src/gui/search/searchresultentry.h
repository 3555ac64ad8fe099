#pragma once

#include <QString>
#include <QUrl>

#include <limits>

namespace TWC {

// One row of the unified-search list: a result, or the load-more row behind a provider's
// results (which carries only the provider).
struct SearchResultEntry
{
    enum class Type : quint8 {
        Default,
        FetchMoreTrigger,
    };

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    int order = std::numeric_limits<int>::max();
    QUrl resourceUrl;
    // Image sources for the tray image provider, one or two joined by ";".
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Type::Default;
};

} // namespace TWC
