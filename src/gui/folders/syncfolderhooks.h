#pragma once

#include <QString>

namespace TWC {

// The brand's say on where a local sync folder may lie, asked before the ordinary checks of the
// setup and folder wizards. This brand accepts every path.
[[nodiscard]] bool isSyncFolderPathAllowed(const QString &path);

// The text shown when isSyncFolderPathAllowed refused the path.
[[nodiscard]] QString syncFolderPathNotAllowedMessage(const QString &path);

} // namespace TWC
