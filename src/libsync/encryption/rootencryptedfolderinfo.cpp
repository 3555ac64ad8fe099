/*
 * Implements the value that carries a top encrypted folder's keys. The default names the top
 * folder "/" with no keys, and createRootPath maps a folder path to the path stored here.
 */
#include "encryption/rootencryptedfolderinfo.h"

namespace TWC {

namespace {
    QString withoutLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : path(QStringLiteral("/"))
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path,
    const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption,
    const QSet<QByteArray> &keyChecksums,
    quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return {};
}

// Example: currentPath "/A" and topLevelPath "A" both compare as "A", so the result is "/". With
// currentPath "A/B" the result is "A", unchanged.
QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    if (withoutLeadingSlash(currentPath) == withoutLeadingSlash(topLevelPath)) {
        return QStringLiteral("/");
    }
    return topLevelPath;
}

bool RootEncryptedFolderInfo::keysSet() const
{
    // All three must be non-empty; one empty checksum set makes the keys count as unset.
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

} // namespace TWC
