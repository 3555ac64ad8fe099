#pragma once

#include "config/theme.h"

namespace TWC {

// The brand of this build.
class TWC_SYNC_EXPORT VantoryTheme : public Theme
{
    Q_OBJECT
public:
    VantoryTheme();

    QString wizardUrlHint() const override;
};

} // namespace TWC
