// Journal throughput with 100,000 file records ten levels deep: writing every record,
// looking each up by path, listing the whole table and a subtree, and, as the yardstick,
// the same rows inserted with raw prepared SQLite statements in one transaction.
//
// Items per second are records per second; peak_rss_MiB is the process's peak memory.

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace TWC;

namespace {

constexpr int recordCount = 100000;

// Directory names per level (nine levels of directories, files on the tenth).
const std::vector<std::vector<const char *>> levels = {
    { "Documents", "Photos", "Projects", "Shared with me" },
    { "2022", "2023", "Archive" },
    { "Client Müller", "Internal", "Q3 Review" },
    { "Design", "Specs" },
    { "Assets", "Drafts" },
    { "Images", "Exports" },
    { "Raw", "Final - approved" },
    { "Batch-07", "Batch-08" },
    { "Export", "Übersicht" },
};

struct Corpus
{
    std::vector<SyncJournalFileRecord> records;
    QByteArray subtree;
    int subtreeSize = 0;
};

// Built once on first call and kept for the whole run; the initializer of a function-local static
// runs exactly once.
const Corpus &corpus()
{
    static const Corpus instance = [] {
        Corpus c;
        // Starts with one empty parent so the first level's names become top-level paths with no
        // leading slash: "Documents", then "Documents/2022" one level down.
        std::vector<QByteArray> leafDirectories = { QByteArray() };
        // Each level pairs every current deepest directory with every name of the level. After the
        // nine levels there are 4·3·3·2·2·2·2·2·2 = 2,304 deepest directories and 4,588 directory
        // records in all.
        for (const auto &names : levels) {
            std::vector<QByteArray> next;
            for (const auto &parent : leafDirectories) {
                for (const char *name : names) {
                    const QByteArray path = parent.isEmpty() ? QByteArray(name) : parent + '/' + name;
                    SyncJournalFileRecord dir;
                    dir._path = path;
                    dir._type = ItemTypeDirectory;
                    dir._etag = "\"6512bd43d9caa6e02c990b0a82652dca\"";
                    // The id is the record's one-based ordinal, zero-padded to eight digits, plus
                    // a fixed suffix. The first record's id begins "00000001", so every record's
                    // id differs.
                    dir._fileId = QByteArray::number(c.records.size() + 1).rightJustified(8, '0') + "ocnca1x2y3z4";
                    // Modtime and inode also derive from the ordinal, so they differ for every
                    // record.
                    dir._modtime = 1700000000 + static_cast<qint64>(c.records.size());
                    dir._inode = 1000 + c.records.size();
                    dir._remotePerm = RemotePermissions::fromDbValue("SRDNVCK");
                    c.records.push_back(dir);
                    next.push_back(path);
                }
            }
            // The directories just made become the parents for the next level.
            leafDirectories = std::move(next);
        }

        int i = 0;
        // Files fill the rest of the 100,000: 100,000 − 4,588 = 95,412 files. They go round-robin
        // over the 2,304 deepest directories, so each holds 41 or 42.
        while (c.records.size() < recordCount) {
            const auto &dir = leafDirectories[i % leafDirectories.size()];
            SyncJournalFileRecord file;
            // Names stay unique because i grows with every file, even where two files share a
            // directory.
            file._path = dir + "/IMG_" + QByteArray::number(100000 + i) + " (edited).jpg";
            file._type = ItemTypeFile;
            file._etag = "\"" + QByteArray::number(0x5f3a0000 + i, 16) + "a8e\"";
            file._fileId = QByteArray::number(c.records.size() + 1).rightJustified(8, '0') + "ocnca1x2y3z4";
            file._modtime = 1700000000 + i;
            file._inode = 1000 + c.records.size();
            file._fileSize = 2400000 + i;
            file._remotePerm = RemotePermissions::fromDbValue("SRDNVW");
            // The header is "SHA1:" followed by the hex of 0xabcdef00 + i written five times,
            // which gives 40 characters. The raw insert splits it at the colon.
            file._checksumHeader = "SHA1:" + QByteArray::number(0xabcdef00 + i, 16).repeated(5);
            c.records.push_back(file);
            ++i;
        }

        // The trailing slash in the test counts only records strictly below "Projects/2023". It
        // leaves out that directory itself and any sibling whose name merely starts the same.
        c.subtree = QByteArray("Projects/2023");
        for (const auto &record : c.records) {
            if (record._path.startsWith(c.subtree + '/')) {
                ++c.subtreeSize;
            }
        }
        return c;
    }();
    return instance;
}

// Divides ru_maxrss by 1024, treating it as kibibytes, which is how Linux reports it.
void reportPeakMemory(benchmark::State &state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The static counter gives every call a new name in the same directory (".sync_bench1.db",
// ".sync_bench2.db", …). This way each writing iteration starts from an empty database.
QString freshJournalPath(QTemporaryDir &dir)
{
    static int counter = 0;
    return dir.filePath(QStringLiteral(".sync_bench%1.db").arg(++counter));
}

// One journal filled with the corpus, shared by the read benchmarks.
SyncJournalDb &filledJournal()
{
    // The directory is constructed before the journal, so the journal is destroyed first at exit,
    // while its file still exists.
    static QTemporaryDir dir;
    static SyncJournalDb journal(freshJournalPath(dir));
    // Runs once. A failed insert returns early and leaves the transaction uncommitted. The result
    // is not checked here; the read benchmarks catch it through their own row counts.
    static const bool filled = [] {
        journal.open();
        // One transaction around all inserts, as BM_SetFileRecord does, so the read benchmarks see
        // the same data.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        for (const auto &record : corpus().records) {
            if (!journal.setFileRecord(record)) {
                return false;
            }
        }
        journal.commit(QStringLiteral("bench"), false);
        return true;
    }();
    Q_UNUSED(filled)
    return journal;
}

void BM_SetFileRecord(benchmark::State &state)
{
    const auto &records = corpus().records;
    QTemporaryDir dir;
    for (auto _ : state) {
        // Creating and opening the journal is kept out of the measured time. Only the inserts and
        // the commit are timed.
        state.PauseTiming();
        auto journal = std::make_unique<SyncJournalDb>(freshJournalPath(dir));
        journal->open();
        journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        state.ResumeTiming();

        for (const auto &record : records) {
            if (!journal->setFileRecord(record)) {
                state.SkipWithError("setFileRecord failed");
                return;
            }
        }
        journal->commit(QStringLiteral("bench"), false);

        state.PauseTiming();
        // Destroying the journal, which closes the database, is also untimed.
        journal.reset();
        state.ResumeTiming();
    }
    // Each iteration writes all 100,000 records, so items per second are records per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
    reportPeakMemory(state);
}

// The raw SQLite calls the comparison runs, gathered in one place.
struct RawSqliteApi
{
    // Each member starts as the address of the SQLite function of the same type. The benchmark
    // calls SQLite only through these pointers.
    decltype(&sqlite3_open_v2) open = &sqlite3_open_v2;
    decltype(&sqlite3_close) close = &sqlite3_close;
    decltype(&sqlite3_exec) exec = &sqlite3_exec;
    decltype(&sqlite3_prepare_v2) prepare = &sqlite3_prepare_v2;
    decltype(&sqlite3_bind_int) bindInt = &sqlite3_bind_int;
    decltype(&sqlite3_bind_int64) bindInt64 = &sqlite3_bind_int64;
    decltype(&sqlite3_bind_text) bindText = &sqlite3_bind_text;
    decltype(&sqlite3_step) step = &sqlite3_step;
    decltype(&sqlite3_reset) reset = &sqlite3_reset;
    decltype(&sqlite3_finalize) finalize = &sqlite3_finalize;
    decltype(&sqlite3_create_function) createFunction =
        &sqlite3_create_function;
    decltype(&sqlite3_value_text) valueText = &sqlite3_value_text;
    decltype(&sqlite3_value_bytes) valueBytes = &sqlite3_value_bytes;
    decltype(&sqlite3_result_int64) resultInt64 = &sqlite3_result_int64;

    // Checks that no pointer is null. The raw benchmark skips itself if this fails.
    bool complete() const
    {
        return open && close && exec && prepare && bindInt && bindInt64 && bindText && step && reset && finalize
            && createFunction && valueText && valueBytes && resultInt64;
    }
};

const RawSqliteApi &rawApi()
{
    static const RawSqliteApi api;
    return api;
}

// Registered below as parent_hash. It hashes a path's parent: "Documents/2022" hashes "Documents",
// and a top-level path with no slash hashes an empty array. fromRawData does not copy, so the data
// is only valid during this call.
void rawParentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto &api = rawApi();
    const QByteArray path = QByteArray::fromRawData(
        reinterpret_cast<const char *>(api.valueText(argv[0])), api.valueBytes(argv[0]));
    const auto slash = path.lastIndexOf('/');
    api.resultInt64(ctx, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
}

void BM_RawPreparedInsert(benchmark::State &state)
{
    const auto &api = rawApi();
    if (!api.complete()) {
        state.SkipWithError("SQLite entry points not found");
        return;
    }
    const auto &records = corpus().records;
    QTemporaryDir dir;
    // SQLITE_TRANSIENT makes SQLite copy the bytes. This is needed because many bound values are
    // temporaries, such as QByteArray() or mid(), that die before step runs.
    const auto bindBytes = [&api](sqlite3_stmt *stmt, int pos, const QByteArray &value) {
        api.bindText(stmt, pos, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };

    for (auto _ : state) {
        state.PauseTiming();
        // The same file and schema as the journal makes, opened the same way.
        const QString path = freshJournalPath(dir);
        {
            // The journal creates the file with its own schema. The enclosing block closes it
            // before the raw connection opens; that connection has no create flag and needs the
            // file to exist.
            SyncJournalDb journal(path);
            journal.open();
        }
        sqlite3 *db = nullptr;
        api.open(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // The raw connection sets exclusive locking, WAL and NORMAL sync, so both writers run
        // under the same settings.
        api.exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
            nullptr, nullptr);
        api.createFunction(db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &rawParentHash, nullptr,
            nullptr);
        state.ResumeTiming();

        sqlite3_stmt *stmt = nullptr;
        // Prepared once per iteration and reused for every row through reset. The 34 placeholders
        // match the 34 binds below.
        api.prepare(db,
            "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
            "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
            "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
            "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7, "
            " ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
            "?28, ?29, ?30, ?31, ?32, ?33, ?34);",
            -1, &stmt, nullptr);
        // All rows go into one transaction, as with the journal, so both sides commit once.
        api.exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto &record : records) {
            // Splits the checksum header at its colon. For "SHA1:…" the colon is at 4, so the text
            // from position 5 becomes column 15 and column 16 becomes 1. A header with no colon
            // binds empty text and 0.
            const int colon = static_cast<int>(record._checksumHeader.indexOf(':'));
            api.bindInt64(stmt, 1, SyncJournalDb::getPHash(record._path));
            api.bindInt(stmt, 2, static_cast<int>(record._path.size()));
            bindBytes(stmt, 3, record._path);
            api.bindInt64(stmt, 4, static_cast<sqlite3_int64>(record._inode));
            api.bindInt(stmt, 5, 0);
            api.bindInt(stmt, 6, 0);
            api.bindInt(stmt, 7, 0);
            api.bindInt64(stmt, 8, record._modtime);
            api.bindInt(stmt, 9, record._type);
            bindBytes(stmt, 10, record._etag);
            bindBytes(stmt, 11, record._fileId);
            bindBytes(stmt, 12, record._remotePerm.toDbValue());
            api.bindInt64(stmt, 13, record._fileSize);
            api.bindInt(stmt, 14, record._serverHasIgnoredFiles ? 1 : 0);
            bindBytes(stmt, 15, colon < 0 ? QByteArray() : record._checksumHeader.mid(colon + 1));
            api.bindInt(stmt, 16, colon < 0 ? 0 : 1);
            bindBytes(stmt, 17, record._e2eMangledName);
            api.bindInt(stmt, 18, static_cast<int>(record._e2eEncryptionStatus));
            bindBytes(stmt, 19, QByteArray());
            api.bindInt(stmt, 20, 0);
            api.bindInt64(stmt, 21, 0);
            for (int pos = 22; pos <= 24; ++pos) {
                bindBytes(stmt, pos, QByteArray());
            }
            api.bindInt64(stmt, 25, 0);
            api.bindInt64(stmt, 26, 0);
            bindBytes(stmt, 27, QByteArray());
            api.bindInt(stmt, 28, 0);
            api.bindInt64(stmt, 29, 0);
            api.bindInt(stmt, 30, 0);
            api.bindInt(stmt, 31, 0);
            bindBytes(stmt, 32, QByteArray());
            api.bindInt64(stmt, 33, -1);
            api.bindInt64(stmt, 34, -1);
            // On failure the loop stops, but the commit, finalize and close below still run.
            if (api.step(stmt) != SQLITE_DONE) {
                state.SkipWithError("raw insert failed");
                break;
            }
            // Reset lets the statement run again. Bindings stay until overwritten, and every row
            // rebinds all 34.
            api.reset(stmt);
        }
        api.exec(db, "COMMIT", nullptr, nullptr, nullptr);
        api.finalize(stmt);

        state.PauseTiming();
        api.close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
    reportPeakMemory(state);
}

// Looks up every corpus path in the shared, filled journal.
void BM_GetFileRecord(benchmark::State &state)
{
    auto &journal = filledJournal();
    const auto &records = corpus().records;
    int64_t found = 0;
    for (auto _ : state) {
        for (const auto &record : records) {
            SyncJournalFileRecord read;
            journal.getFileRecord(record._path, &read);
            found += read.isValid() ? 1 : 0;
        }
    }
    // Every lookup must have found a valid record in every iteration; otherwise the result is
    // marked as an error.
    if (found != state.iterations() * static_cast<int64_t>(records.size())) {
        state.SkipWithError("a record was not found");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
    reportPeakMemory(state);
}

void BM_GetFilesBelowPath(benchmark::State &state, bool subtree)
{
    auto &journal = filledJournal();
    // An empty path lists the whole table; the subtree case lists only what lies below
    // "Projects/2023".
    const QByteArray path = subtree ? corpus().subtree : QByteArray();
    const int64_t expected = subtree ? corpus().subtreeSize : static_cast<int64_t>(corpus().records.size());
    int64_t rows = 0;
    for (auto _ : state) {
        journal.getFilesBelowPath(path, [&rows](const SyncJournalFileRecord &record) {
            // Touches each row so the callback's work is not optimized away.
            benchmark::DoNotOptimize(record._path.size());
            ++rows;
        });
    }
    // The row count is summed over all iterations, so the expected count is multiplied by the
    // iteration count before comparing.
    if (rows != state.iterations() * expected) {
        state.SkipWithError("unexpected number of rows");
    }
    state.SetItemsProcessed(rows);
    state.counters["rows_per_listing"] = static_cast<double>(expected);
    reportPeakMemory(state);
}

} // namespace

// Fixed iteration counts; each writing iteration inserts the full corpus into a new file.
BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetFileRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetFileRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_GetFilesBelowPath, root, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_GetFilesBelowPath, subtree, true)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Per-record info lines would measure the terminal, not the journal; pass
    // --journal-logging to keep them (they then go to a handler that drops them).
    bool keepLogging = false;
    // The flag is read before benchmark::Initialize and left in argv.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--journal-logging") == 0) {
            keepLogging = true;
        }
    }
    if (keepLogging) {
        // With the flag, messages are still produced but the handler discards every one.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    } else {
        // Without it, the database info category is switched off, so its lines are never produced.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.database.info=false"));
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
