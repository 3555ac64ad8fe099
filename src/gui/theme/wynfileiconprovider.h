#pragma once

#include <QFileIconProvider>

namespace TWC {

// File dialogs' icons in the brand's look: the brand's folder icon in the theme's icon colour and
// the brand's file icon for files without a suffix; other files keep the platform's icons.
class WynFileIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    [[nodiscard]] QIcon icon(const QFileInfo &info) const override;
};

} // namespace TWC
