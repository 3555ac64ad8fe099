#pragma once

#include "webdav/folderquota.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace TWC {

// One server entry of a listing, as discovery merges it with the local side and the journal.
struct RemoteInfo
{
    // The last segment of the entry's decoded href, set by the listing's consumer; the
    // clear-text name inside an end-to-end encrypted folder.
    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    int64_t modtime = 0;
    int64_t size = 0;
    int64_t folderSize = 0;
    bool isDirectory = false;
    bool e2eEncrypted = false;
    QString e2eMangledName;
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockOwnerEditor;
    int64_t lockTime = 0;
    int64_t lockTimeout = 0;
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;

    FolderQuota folderQuota;

    bool isValid() const { return !name.isNull(); }
    bool isE2eEncrypted() const { return e2eEncrypted; }
};

} // namespace TWC
