#include "folder.h"

namespace TWC {

QString Folder::cleanPath() const
{
    return {};
}

void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    Q_UNUSED(relativepath)
}

} // namespace TWC

#include "moc_folder.cpp"
