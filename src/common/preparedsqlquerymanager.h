#pragma once

#include "preparedsqlquery.h"
#include "sqlquery.h"
#include "tundroexport.h"

#include <QByteArray>

#include <array>

namespace TWC {

class SqlDatabase;

// Each journal operation prepares its statement once per connection and reuses it from a
// fixed slot. Closing the database finalizes every slot; the next get() prepares it again.
class TUNDRO_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

public:
    enum Key {
        GetFileRecordQuery = 0,
        GetFileRecordQueryByMangledName,
        GetFileRecordQueryByInode,
        GetFileRecordQueryByFileId,
        GetFilesBelowPathQuery,
        GetAllFilesQuery,
        ListFilesInPathQuery,
        SetFileRecordQuery,
        SetFileRecordChecksumQuery,
        SetFileRecordLocalMetadataQuery,
        GetDownloadInfoQuery,
        SetDownloadInfoQuery,
        DeleteDownloadInfoQuery,
        GetUploadInfoQuery,
        SetUploadInfoQuery,
        DeleteUploadInfoQuery,
        DeleteFileRecordPhash,
        DeleteFileRecordRecursively,
        GetErrorBlacklistQuery,
        SetErrorBlacklistQuery,
        GetSelectiveSyncListQuery,
        GetChecksumTypeIdQuery,
        GetChecksumTypeQuery,
        InsertChecksumTypeQuery,
        GetDataFingerprintQuery,
        SetDataFingerprintQuery1,
        SetDataFingerprintQuery2,
        SetKeyValueStoreQuery,
        GetKeyValueStoreQuery,
        DeleteKeyValueStoreQuery,
        GetConflictRecordQuery,
        SetConflictRecordQuery,
        DeleteConflictRecordQuery,
        GetRawPinStateQuery,
        GetEffectivePinStateQuery,
        GetSubPinsQuery,
        CountDehydratedFilesQuery,
        SetPinStateQuery,
        WipePinStateQuery,
        GetE2EeLockedFolderQuery,
        GetE2EeLockedFoldersQuery,
        SetE2EeLockedFolderQuery,
        DeleteE2EeLockedFolderQuery,
        ListAllTopLevelE2eeFoldersStatusLessThanQuery,
        FolderUpdateInvalidEncryptionStatus,
        GetCaseClashConflictRecordQuery,
        GetCaseClashConflictRecordByPathQuery,
        SetCaseClashConflictRecordQuery,
        DeleteCaseClashConflictRecordQuery,
        GetAllCaseClashConflictPathQuery,
        // 50 is not assigned to any statement.
        HasFileIdQuery = 51,

        PreparedQueryCount = 52
    };

    PreparedSqlQueryManager() = default;

    // The cached statement of the key; prepared from sql on db when the slot holds none.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    // The cached statement of the key, which an earlier get() with SQL text must have prepared.
    const PreparedSqlQuery get(Key key);

private:
    std::array<SqlQuery, PreparedQueryCount> _slots;
};

} // namespace TWC
