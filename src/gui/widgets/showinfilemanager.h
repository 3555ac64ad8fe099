#pragma once

#include <QString>

namespace TWC {

// Reveals a local file or folder in the desktop's default file manager, with the item selected
// where the file manager is known to understand that; otherwise the containing folder is
// opened. The default file manager is looked up once per process.
void showInFileManager(const QString &localPath);

} // namespace TWC
