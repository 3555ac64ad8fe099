#pragma once

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>

#include <sqlite3.h>

// A file record as discovery would write it: valid path, a sane modification time.
inline TWC::SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = ItemTypeFile,
    const QByteArray &etag = QByteArrayLiteral("etag"))
{
    TWC::SyncJournalFileRecord record;
    record._path = path;
    record._type = type;
    record._etag = etag;
    record._modtime = 1700000000;
    record._fileId = QByteArrayLiteral("00000001ocid");
    record._inode = 1;
    return record;
}

// Paths the journal yields, in order.
inline QList<QByteArray> pathsBelow(TWC::SyncJournalDb &journal, const QByteArray &path, bool *ok = nullptr)
{
    QList<QByteArray> paths;
    const bool result = journal.getFilesBelowPath(
        path, [&paths](const TWC::SyncJournalFileRecord &record) { paths.append(record._path); });
    if (ok) {
        *ok = result;
    }
    return paths;
}

// parent_hash for a second connection, so that it can write metadata rows (an index uses it).
inline void addParentHash(sqlite3 *db)
{
    sqlite3_create_function(
        db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context *ctx, int, sqlite3_value **argv) {
            const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])),
                sqlite3_value_bytes(argv[0]));
            const auto slash = path.lastIndexOf('/');
            sqlite3_result_int64(ctx, TWC::SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
        },
        nullptr, nullptr);
}
