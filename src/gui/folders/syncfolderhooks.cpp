/*
 * Brand checks on where a sync folder may lie: every path is allowed, and there is no refusal
 * text.
 */
#include "folders/syncfolderhooks.h"

namespace TWC {

bool isSyncFolderPathAllowed(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

QString syncFolderPathNotAllowedMessage(const QString &path)
{
    Q_UNUSED(path)
    return {};
}

} // namespace TWC
