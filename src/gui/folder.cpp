/*
 * The accessors read the folder's stored definition and account state; cleanPath answers an empty
 * string, and implicitlyHydrateFile does nothing.
 */
#include "folder.h"

namespace TWC {

QString Folder::alias() const
{
    return _definition.alias;
}

QString Folder::path() const
{
    return _definition.localPath;
}

QString Folder::cleanPath() const
{
    return {};
}

QString Folder::remotePath() const
{
    return _definition.targetPath;
}

AccountState *Folder::accountState() const
{
    return _accountState;
}

void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    Q_UNUSED(relativepath)
}

} // namespace TWC

#include "moc_folder.cpp"
