#pragma once

#include <QString>

#include <limits>

namespace TWC {

// One unified-search provider of the server as the search model keeps it between pages.
struct SearchProviderInfo
{
    QString id;
    QString name;
    // Where the provider's next page starts: the cursor of its last answer with entries.
    int cursor = -1;
    // The cursor of its first answer with entries; a shorter page is the last one.
    int expectedPageSize = -1;
    bool isPaginated = false;
    int order = std::numeric_limits<int>::max();
};

} // namespace TWC
