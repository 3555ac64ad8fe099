#pragma once

#include <QFont>

namespace TWC {

// The GUI theme's looks that the start-up needs: the application font. Every window of the
// program will hold its own instance, so it keeps no state.
class BaseTheme
{
public:
    [[nodiscard]] QFont font() const;
};

} // namespace TWC
