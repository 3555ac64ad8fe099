#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace TWC {

// The metadata of an end-to-end encrypted folder. For now only the record of one of its
// entries exists: what a download needs to decrypt the entry's content.
class TWC_SYNC_EXPORT FolderMetadata
{
public:
    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        [[nodiscard]] bool isDirectory() const
        {
            return mimetype.isEmpty() || mimetype == "inode/directory" || mimetype == "httpd/unix-directory";
        }
    };
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::FolderMetadata::EncryptedFile)
