/*
 * Holds the two listing property names that a folder's quota is read from.
 */
#include "webdav/folderquota.h"

namespace TWC {

const QString FolderQuota::usedBytesC = QStringLiteral("quota-used-bytes");
const QString FolderQuota::availableBytesC = QStringLiteral("quota-available-bytes");

} // namespace TWC

#include "moc_folderquota.cpp"
