/*
 * Defines the record members that are not inline: the numeric part of a file id, record equality,
 * the validity test of a blacklist entry and the debug output of an encryption status.
 */
#include "syncjournalfilerecord.h"

namespace TWC {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    // File ids are the numeric id followed by the server instance's suffix.
    for (qsizetype i = 0; i < _fileId.size(); ++i) {
        // Stops at the first non-digit: "00012abc" gives "00012", "abc" gives an empty id, and an
        // all-digit id comes back whole.
        if (_fileId[i] < '0' || _fileId[i] > '9') {
            return _fileId.left(i);
        }
    }
    return _fileId;
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path
        && lhs._inode == rhs._inode
        && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type
        && lhs._etag == rhs._etag
        && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm
        && lhs._serverHasIgnoredFiles == rhs._serverHasIgnoredFiles
        && lhs._checksumHeader == rhs._checksumHeader;
}

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    // All three are needed: a path, a marker of the tried version (an etag or a non-zero modtime)
    // and a positive try time.
    return !_path.isEmpty()
        && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0)
        && _lastTryTime > 0;
}

namespace EncryptionStatusEnums {
    QDebug operator<<(QDebug debug, JournalDbEncryptionStatus status)
    {
        QDebugStateSaver saver(debug);
        debug.nospace() << static_cast<int>(status);
        return debug;
    }
}

} // namespace TWC
