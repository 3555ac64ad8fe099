#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace TWC {

// The keys of the top folder of an encrypted tree, handed to the metadata of a folder inside
// that tree: nested folders have no keys of their own. A plain value.
struct TWC_SYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path,
        const QByteArray &keyForEncryption,
        const QByteArray &keyForDecryption,
        const QSet<QByteArray> &keyChecksums,
        quint64 counter);

    [[nodiscard]] static RootEncryptedFolderInfo makeDefault();
    // "/" when both name the same folder (a leading "/" aside), else `topLevelPath` as given.
    [[nodiscard]] static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    [[nodiscard]] bool keysSet() const;

    // Relative to the remote root of the synchronised folder; "/" for the top folder itself.
    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
};

} // namespace TWC
