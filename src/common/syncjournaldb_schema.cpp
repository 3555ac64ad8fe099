// The journal's version row and the structure upgrade of older journals.

#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "sqlquery.h"
#include "version.h"

#include <QLoggingCategory>

namespace TWC {

// Records the running version in the version table and sets *forceRemoteDiscovery when the stored
// version calls for listing the server again. The flag is only ever set here and never cleared, so
// the caller must initialise it. The method returns false only when the insert or the update
// fails, and in that case it returns the result of sqlFail.
bool SyncJournalDb::writeVersionRow(bool *forceRemoteDiscovery)
{
    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _database);
    // Only the first row is looked at. When the table has no row, the insert branch below runs.
    const auto step = versionQuery.next();
    if (!step.rowAvailable) {
        // A new journal: nothing in it is known to match the server yet.
        *forceRemoteDiscovery = true;

        // The fourth value is the build number, which the update below stores in the column named
        // custom. It is widened to qint64 before binding.
        versionQuery.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        versionQuery.bindValue(1, TWC_VERSION_MAJOR);
        versionQuery.bindValue(2, TWC_VERSION_MINOR);
        versionQuery.bindValue(3, TWC_VERSION_PATCH);
        versionQuery.bindValue(4, static_cast<qint64>(TWC_VERSION_BUILD));
        if (!versionQuery.exec()) {
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        }
        return true;
    }

    // The stored numbers are read into locals here because the query object is prepared again
    // below, and that replaces the row it holds.
    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);

    // For example, a stored 1.8.0 or 1.8.1 sets the flag, while 1.8.2 or 1.9.0 does not.
    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromSondel_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }

    // Versions before 2.3 may have stored etags of directories whose contents were not
    // completely synced.
    if (major == 2 && minor <= 2) {
        // Only major 2 is checked here: 2.0 through 2.2 match, 2.3 and later do not, and no 3.x
        // version matches.
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }

    // Only major, minor and patch are compared. A journal written by the same version with a
    // different build number is left as it is, and its custom column keeps the old build.
    if (major != TWC_VERSION_MAJOR || minor != TWC_VERSION_MINOR || patch != TWC_VERSION_PATCH) {
        // The WHERE clause picks the row by the old numbers just read, and all four stored values
        // are replaced at once.
        versionQuery.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                             "WHERE major=?5 AND minor=?6 AND patch=?7;");
        versionQuery.bindValue(1, TWC_VERSION_MAJOR);
        versionQuery.bindValue(2, TWC_VERSION_MINOR);
        versionQuery.bindValue(3, TWC_VERSION_PATCH);
        versionQuery.bindValue(4, static_cast<qint64>(TWC_VERSION_BUILD));
        versionQuery.bindValue(5, major);
        versionQuery.bindValue(6, minor);
        versionQuery.bindValue(7, patch);
        if (!versionQuery.exec()) {
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        }

        // Versions before 3.17 left items inside encrypted folders unmarked.
        if (major < 3 || (major == 3 && minor <= 16)) {
            // This runs only together with the version update, for example when coming from 3.16.2
            // or from 2.x. A failure is only logged. The version row already holds the new
            // numbers, so the next start does not reach this step again.
            if (!ensureCorrectEncryptionStatus()) {
                qCWarning(lcDb) << "Failed to update the encryption status";
            }
        }
    }
    return true;
}

// The metadata-side upgrade runs first and the blacklist upgrade second. The first failure stops
// the chain and makes the method return false.
bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure()) {
        return false;
    }
    if (!updateErrorBlacklistTableStructure()) {
        return false;
    }
    return true;
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    // Read once at the start. addColumn does not refresh it, so each name is checked against the
    // columns that existed before this method ran. The list is read again only after a quota
    // column has been dropped.
    auto columns = tableColumns("metadata");
    if (columns.isEmpty()) {
        return false;
    }

    // Failure flag shared by both lambdas. Once it is false, every later addColumn and createIndex
    // call returns at once, and the method reports false.
    bool re = true;

    // Adds the column unless present; answers false after a failure (the journal is closed then).
    const auto addColumn = [this, &re, &columns](const QString &name, const QString &type, bool withIndex = false,
                               const QString &constraint = QString()) {
        if (!re) {
            return;
        }
        // The check compares the Latin-1 bytes of the name exactly, including case.
        if (columns.indexOf(name.toLatin1()) != -1) {
            return;
        }
        // For example, name "filesize" and type "BIGINT" with no constraint build "ALTER TABLE
        // metadata ADD COLUMN filesize BIGINT;".
        QString sql = QStringLiteral("ALTER TABLE metadata ADD COLUMN %1 %2").arg(name, type);
        if (!constraint.isEmpty()) {
            sql += QLatin1Char(' ') + constraint;
        }
        sql += QLatin1Char(';');
        // With withIndex, the index metadata_<name> is created right after the column. It has no
        // IF NOT EXISTS, so this step depends on the column having just been added.
        if (!execOrFail(sql.toLatin1(), QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name))
            || (withIndex
                && !execOrFail(QStringLiteral("CREATE INDEX metadata_%1 ON metadata(%1);").arg(name).toLatin1(),
                    QStringLiteral("updateMetadataTableStructure: create index %1").arg(name)))) {
            re = false;
            return;
        }
        // Each added column gets its own commit, so columns added before a later failure stay in
        // the journal.
        commitInternal(QStringLiteral("update database structure: add %1 column").arg(name));
    };

    // Runs one statement under the shared flag. An empty commitContext skips the commit, and the
    // change is then committed by the next commitInternal.
    const auto createIndex = [this, &re](const QByteArray &sql, const QString &failContext,
                                 const QString &commitContext) {
        if (!re) {
            return;
        }
        if (!execOrFail(sql, failContext)) {
            re = false;
            return;
        }
        if (!commitContext.isEmpty()) {
            commitInternal(commitContext);
        }
    };

    addColumn(QStringLiteral("fileid"), QStringLiteral("VARCHAR(128)"), true);
    addColumn(QStringLiteral("remotePerm"), QStringLiteral("VARCHAR(128)"));
    addColumn(QStringLiteral("filesize"), QStringLiteral("BIGINT"));

    createIndex("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        QStringLiteral("updateMetadataTableStructure: create index inode"),
        QStringLiteral("update database structure: add inode index"));
    createIndex("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        QStringLiteral("updateMetadataTableStructure: create index path"),
        QStringLiteral("update database structure: add path index"));
    // The parent index also orders each folder's rows the way listFilesInPath returns them,
    // so listing a folder reads them in order instead of sorting them: the sort was a good
    // part of the journal's cost when discovery lists every folder. A journal whose parent
    // index has the hash alone gets it rebuilt once.
    static const QByteArray parentIndexSql =
        "CREATE INDEX metadata_parent ON metadata(parent_hash(path), path||'/')";
    // Skipped when an earlier step has failed.
    if (re) {
        SqlQuery existing(_database);
        // A prepare result of 0 is taken as success. Only an existing index whose stored SQL text
        // differs from parentIndexSql is dropped. When the index is missing or the lookup fails,
        // this block does nothing and the create below decides.
        if (existing.prepare("SELECT sql FROM sqlite_master WHERE type='index' AND name='metadata_parent';") == 0
            && existing.exec() && existing.next().rowAvailable && existing.baValue(0) != parentIndexSql) {
            // Releases the reading statement before the schema is changed through the same
            // connection.
            existing.finish();
            // No commit context is given, so the drop is committed together with the new index
            // created next.
            createIndex("DROP INDEX metadata_parent;", QStringLiteral("updateMetadataTableStructure: drop index parent"),
                QString());
        }
    }
    // The definition equals parentIndexSql, the text the check above compares against, so a
    // rebuilt index is not dropped again on the next run.
    createIndex("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path), path||'/');",
        QStringLiteral("updateMetadataTableStructure: create index parent"),
        QStringLiteral("update database structure: add parent index"));

    addColumn(QStringLiteral("ignoredChildrenRemote"), QStringLiteral("INT"));
    addColumn(QStringLiteral("contentChecksum"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("contentChecksumTypeId"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("e2eMangledName"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("isE2eEncrypted"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("e2eCertificateFingerprint"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("isShared"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lastShareStateFetchedTimestmap"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("sharedByMe"), QStringLiteral("INTEGER"));
    // Stops here if any metadata step failed, before the other tables are altered.
    if (!re) {
        return false;
    }

    // These tables are altered with execOrFail directly instead of the lambdas, and the first
    // failure returns at once.
    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty()) {
        return false;
    }
    if (!uploadInfoColumns.contains("contentChecksum")) {
        if (!execOrFail("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
                QStringLiteral("updateMetadataTableStructure: add contentChecksum column"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty()) {
        return false;
    }
    // No commit follows this column; it is written by a later commitInternal.
    if (!conflictsColumns.contains("basePath")
        && !execOrFail("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
            QStringLiteral("updateMetadataTableStructure: add basePath column"))) {
        return false;
    }

    // No commit context is given; this index is committed with the metadata_e2e_status index
    // created next.
    createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"), QString());
    createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
        QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"),
        QStringLiteral("update database structure: add e2eMangledName index"));

    addColumn(QStringLiteral("lock"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockType"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockOwnerDisplayName"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockOwnerId"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockOwnerEditor"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockTime"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockTimeout"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockToken"), QStringLiteral("TEXT"));

    // This targets the caseconflicts table through the same helper. If the statement fails, the
    // flag stops the live-photo and quota steps below.
    createIndex("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
        QStringLiteral("caseconflictsTableStructure: create index basePath"),
        QStringLiteral("update database structure: add basePath index"));

    addColumn(QStringLiteral("isLivePhoto"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("livePhotoFile"), QStringLiteral("TEXT"));
    // The quota handling below depends on every earlier step having succeeded.
    if (!re) {
        return false;
    }

    // Older versions created the quota columns without a default: such a column is dropped
    // with its values and made again, so that every row reads -1 (no quota known).
    bool columnRemoved = false;
    // Each quota column that exists but has no default is dropped.
    for (const auto &quotaColumn : { QStringLiteral("quotaBytesUsed"), QStringLiteral("quotaBytesAvailable") }) {
        // This uses the column list from the start of the method. A failed lookup also makes
        // hasDefaultValue return false, which leads to a drop.
        if (columns.indexOf(quotaColumn.toLatin1()) != -1 && !hasDefaultValue(quotaColumn)) {
            // The connection is checked first because hasDefaultValue reports a failed query
            // through sqlFail.
            if (!_database.isOpen() || !removeColumn(quotaColumn)) {
                return false;
            }
            columnRemoved = true;
        }
    }
    if (columnRemoved) {
        // Read again so that addColumn below sees a dropped column as absent and adds it back.
        // With the old list, the dropped column would be skipped and stay missing.
        columns = tableColumns("metadata");
    }
    // For example, this builds "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT DEFAULT -1
    // NOT NULL;", and existing rows then read -1.
    addColumn(QStringLiteral("quotaBytesUsed"), QStringLiteral("BIGINT"), false, QStringLiteral("DEFAULT -1 NOT NULL"));
    addColumn(QStringLiteral("quotaBytesAvailable"), QStringLiteral("BIGINT"), false,
        QStringLiteral("DEFAULT -1 NOT NULL"));

    return re;
}

// Adds the missing blacklist columns and the path index. Each step returns false as soon as its
// statement fails.
bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty()) {
        return false;
    }

    // lastTryTime and ignoreDuration are added as a pair, and only the presence of lastTryTime
    // decides whether both are added.
    if (columns.indexOf("lastTryTime") == -1) {
        if (!execOrFail("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
                QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"))
            || !execOrFail("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
                QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"))) {
            return false;
        }
        // One commit covers both columns.
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
    }

    // Unlike the metadata helper, this lambda returns its result, and the || chain below stops at
    // the first false.
    const auto addColumn = [this, &columns](const QByteArray &name, const QByteArray &type) {
        if (columns.indexOf(name) != -1) {
            return true;
        }
        // For example, "renameTarget" with "VARCHAR(4096)" builds "ALTER TABLE blacklist ADD
        // COLUMN renameTarget VARCHAR(4096);".
        if (!execOrFail("ALTER TABLE blacklist ADD COLUMN " + name + ' ' + type + ';',
                QStringLiteral("updateBlacklistTableStructure: Add %1").arg(QString::fromLatin1(name)))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add %1 col").arg(QString::fromLatin1(name)));
        return true;
    };
    if (!addColumn("renameTarget", "VARCHAR(4096)") || !addColumn("errorCategory", "INTEGER(8)")
        || !addColumn("requestId", "VARCHAR(36)")) {
        return false;
    }

    // The index compares paths without regard to case (nocase collation).
    return execOrFail("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));
}

QByteArrayList SyncJournalDb::tableColumns(const QByteArray &table)
{
    QByteArrayList columns;
    if (!checkConnect()) {
        return columns;
    }
    SqlQuery query("PRAGMA table_info('" + table + "');", _database);
    if (!query.exec()) {
        return columns;
    }
    while (query.next().rowAvailable) {
        columns.append(query.baValue(1));
    }
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Only the metadata table is checked. Returns true when the column's dflt_value is not NULL, and
// false for no default, for an unknown column, or for a failed query.
bool SyncJournalDb::hasDefaultValue(const QString &columnName)
{
    SqlQuery query(_database);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';")
                      .arg(columnName)
                      .toLatin1());
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(columnName), query);
        return false;
    }
    const auto step = query.next();
    if (step.rowAvailable) {
        return !query.nullValue(0);
    }
    // No row comes back when metadata has no column of that name.
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

// Drops the column together with all its values, then commits. Returns false without committing if
// the drop fails.
bool SyncJournalDb::removeColumn(const QString &columnName)
{
    if (!execOrFail(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toLatin1(),
            QStringLiteral("update metadata structure: drop %1 column").arg(columnName))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName));
    return true;
}

} // namespace TWC
