#pragma once

#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournalfilerecord.h"
#include "tundroexport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace TWC {

// The journal of one synchronised folder: a SQLite file in the folder that remembers between
// runs what was synchronised. Every operation holds the journal's recursive lock for its
// whole run (row callbacks included) and opens the file on first use.
class TUNDRO_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    using RowCallback = std::function<void(const SyncJournalFileRecord &)>;

    // The journal file's name (no folder) for a user, server and remote folder.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
        const QString &user);
    // Moves a journal of the older name in localPath (ending in "/") to absoluteJournalPath.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    // The path hash that keys the metadata rows.
    static qint64 getPHash(const QByteArray &path);
    // Whether path or one of its parents is in the sorted list of paths ending in "/".
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    bool exists();
    QString databaseFilePath() const;

    // Opening, closing and transactions.
    bool open();
    bool isOpen();
    void close();
    // Closes the journal for good: its folder is being taken away, and a run of it that still
    // ends must not make the file anew in a folder that is no longer synchronised. Every later
    // operation fails.
    void closeForRemoval();
    // Closes the journal and keeps it closed until allowReopening(): its folder is moved away
    // while a run of it still ends, and what the run writes on its way out must not make the
    // file anew where the folder was. Every operation meanwhile fails.
    void closeAndKeepClosed();
    void allowReopening();
    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

    // File records.
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool deleteFileRecord(const QString &filename, bool recursively = false);

    // Queries over many records.
    bool getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback);
    bool getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback);
    bool listFilesInPath(const QByteArray &path, const RowCallback &rowCallback);
    int getFileRecordCount();
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
        const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
        const SyncJournalFileLockInfo &lockInfo);
    bool hasFileIds(const QList<qint64> &fileIds);

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);

    // Encrypted folders.
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback);

    // Single settings kept in the journal.
    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    // Transfers.
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;

        friend bool operator==(const DownloadInfo &, const DownloadInfo &) = default;
    };

    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;

        [[nodiscard]] bool isChunked() const { return _transferid != 0; }

        friend bool operator==(const UploadInfo &, const UploadInfo &) = default;
    };

    struct PollInfo
    {
        QString _path;
        // Empty: no poll pending.
        QString _pollPath;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();

    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);

    QList<PollInfo> getPollInfos();
    void setPollInfo(const PollInfo &info);

    // Error blacklist.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    int errorBlackListEntryCount();
    int wipeErrorBlacklist();
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);

    // Selective sync.
    enum SelectiveSyncListType {
        // Folders that are not synced.
        SelectiveSyncBlackList = 1,
        // Big folders that the user chose to sync.
        SelectiveSyncWhiteList = 2,
        // New big folders waiting for the user's decision; they are also on the black list.
        SelectiveSyncPendingBigFolderList = 3,
        // Encrypted folders put on the black list until encryption is set up here.
        SelectiveSyncE2eeFoldersToUnblacklist = 4,
    };
    // ok is always set: false when the list could not be read completely.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // Stores the whole list or, on failure, keeps the previous one and answers false.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // Add or remove one path and store the sorted list; answer it. When the current list
    // cannot be read nothing is stored, the answer is empty and *ok (if given) is false.
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);

    // Remote-discovery scheduling.
    void avoidRenamesOnDevaZuru(const QByteArray &path);
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    // Takes no lock: called on the thread that runs the sync.
    void clearEtagStorageFilter();
    void forceRemoteDiscoveryDevaZuru();

    // Conflict and case-clash records.
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    Q_INVOKABLE void setCaseConflictRecord(const TWC::ConflictRecord &record);
    Q_INVOKABLE void deleteCaseClashConflictByPathRecord(const QString &path);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Checksum types, data fingerprint, locked encrypted folders, file-table maintenance.
    QByteArray getChecksumType(int checksumTypeId);
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    void clearFileTable();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

    // Pin states: a path without a state of its own inherits its nearest parent's; the root's
    // default is AlwaysLocal.
    class TUNDRO_EXPORT PinStateInterface
    {
    public:
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        Optional<PinState> rawForPath(const QByteArray &path);
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // Inherited when the states below the path differ from the path's own.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        void setForPath(const QByteArray &path, PinState state);
        void wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<QPair<QByteArray, PinState>>> rawList();

    private:
        SyncJournalDb *_db;
    };
    friend class PinStateInterface;

    PinStateInterface internalPinStates();
    void deleteStaleFlagsEntries();

private:
    // Folds the write-ahead log (or a rollback journal) of a journal that is to be moved into
    // its main file; false when that is not known to have happened.
    static bool checkpointForMove(const QString &dbPath);

    // The open sequence; the caller holds the lock.
    bool checkConnect();
    bool writeVersionRow(bool *forceRemoteDiscovery);
    // Closes the connection only; a reopened journal starts without a transaction.
    void closeConnection();

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QByteArrayList tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &columnName);
    bool removeColumn(const QString &columnName);

    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);

    // The caller holds the lock and has opened the journal.
    int mapChecksumType(const QByteArray &checksumType);
    void forceRemoteDiscoveryDevaZuruLocked();
    bool ensureCorrectEncryptionStatus();

    // The lookup of the one record a key names; an empty key names none.
    template <typename Key, typename WarnStepFailure>
    bool getFileRecordByKey(PreparedSqlQueryManager::Key statementKey, const QByteArray &sql, bool keyIsEmpty,
        const Key &key, SyncJournalFileRecord *rec, const WarnStepFailure &warnStepFailure);
    // Hands each row of a record statement that ran to rowCallback.
    bool runRecordQuery(SqlQuery &query, const RowCallback &rowCallback, const QByteArray *childrenOf = nullptr);
    int countRows(const QByteArray &sql, const QString &failContext);

    // The steps operations on statements share; defined in syncjournaldb_p.h.
    PreparedSqlQuery statement(PreparedSqlQueryManager::Key key, const QByteArray &sql);
    // Always false.
    bool warnDatabaseError(const SqlQuery &query);
    template <typename... Values>
    bool execStatement(const PreparedSqlQuery &query, const Values &...values);
    template <typename... Values>
    bool execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const Values &...values);
    template <typename ReadRow, typename... Values>
    bool readFirstRow(const PreparedSqlQuery &query, ReadRow &&readRow, const Values &...values);
    template <typename ReadRow>
    bool readRows(SqlQuery &query, ReadRow &&readRow);
    template <typename ReadRow, typename... Values>
    bool readAllRows(const PreparedSqlQuery &query, ReadRow &&readRow, const Values &...values);
    template <typename... Values>
    bool execOrFail(SqlQuery &query, const QString &failContext, const Values &...values);
    template <typename... Values>
    bool execOrFail(const QByteArray &sql, const QString &failContext, const Values &...values);

    // The way into an operation; defined in syncjournaldb_p.h.
    class Entry;

    SqlDatabase _database;
    QString _dbFilePath;
    QRecursiveMutex _journalLock;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transactionOpen = 0;
    // Looking the journal file up on every operation costs more than many operations. Inside
    // a transaction one look a second is enough: a file deleted meanwhile is noticed at the
    // latest by the next commit, which begins a new transaction and looks again.
    bool _fileSeenInTransaction = false;
    bool _closedForRemoval = false;
    bool _keptClosed = false;
    QElapsedTimer _fileSeenTimer;
    bool _metadataEmpty = false;
    // Paths (ending in "/") scheduled for remote discovery: their etags and those of their
    // parents are not stored until the filter is cleared.
    QList<QByteArray> _etagStorageFilter;
    QByteArray _sqliteJournalMode;
    PreparedSqlQueryManager _statementCache;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ConflictRecord)
