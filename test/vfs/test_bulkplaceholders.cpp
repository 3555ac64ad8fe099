// New placeholders of a directory made in one call to the folder's virtual-file object, for a
// mode whose plug-in batches that work. Each placeholder is reported once per run: Success
// only when it exists and is recorded; nothing of a failed batch passes for done.

#include "enginerun.h"
#include "filesystem/filesystem.h"
#include "synctestcase.h"
#include "vfs.h"
#include "vio/tundro_file_stat.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QMutex>
#include <QSet>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

// A batching plug-in: placeholders are one-byte files it remembers by path. It can be told to
// fail the batch at one item or to find one placeholder in use when it is recorded.
class BatchingVfs : public VfsOff
{
public:
    Mode mode() const override { return WindowsCfApi; }

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        if (item._file == failAt) {
            return QStringLiteral("no room for ") + item._file;
        }
        const QString path = params().localFolderPath + item._file;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(" ") != 1) {
            return file.errorString();
        }
        file.close();
        FileSystem::setModTime(path, item._modtime);
        QMutexLocker lock(&_mutex);
        _placeholders.insert(path);
        return {};
    }

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList batch;
        for (const auto &item : items) {
            batch.append(item->_file);
        }
        batches.append(batch);
        for (const auto &item : items) {
            if (const auto result = createPlaceholder(*item); !result) {
                return result;
            }
        }
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &, UpdateMetadataTypes) override
    {
        if (!filename.isEmpty() && item._file == inUse) {
            return ConvertToPlaceholderResult::Locked;
        }
        return ConvertToPlaceholderResult::Ok;
    }

    bool isDehydratedPlaceholder(const QString &filePath) override
    {
        QMutexLocker lock(&_mutex);
        return _placeholders.contains(filePath) && QFileInfo(filePath).size() == 1;
    }

    bool statTypeVirtualFile(tundro_file_stat_s *stat, void *statData) override
    {
        const QString path = QFile::decodeName(*static_cast<QByteArray *>(statData) + '/' + stat->path);
        if (stat->type == ItemTypeFile && isDehydratedPlaceholder(path)) {
            stat->type = ItemTypeVirtualFile;
            return true;
        }
        return false;
    }

    bool setPinState(const QString &folderPath, PinState state) override { return setPinStateInDb(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }

    QString failAt;
    QString inUse;
    QList<QStringList> batches;

private:
    QMutex _mutex;
    QSet<QString> _placeholders;
};

struct BatchRow
{
    QString failAt {};
    QString inUse {};
    // Each file's report of the run, "path status", sorted.
    QStringList reports {};
    // Files with a journal record after the run.
    QStringList recorded {};
    bool success = true;
};

} // namespace

Q_DECLARE_METATYPE(BatchRow)

class TestBulkPlaceholders : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QSharedPointer<BatchingVfs> startVfs()
    {
        QSharedPointer<BatchingVfs> vfs(new BatchingVfs);
        _fixture->startVfs(*vfs);
        vfs->setPinState(QString(), PinState::Unspecified);
        return vfs;
    }

    static QStringList reports(const EngineRun::Result &result)
    {
        const auto statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        QStringList out;
        for (const auto &item : result.completed) {
            if (!item->isDirectory()) {
                out.append(item->_file + QLatin1Char(' ') + QString::fromLatin1(statuses.valueToKey(item->_status)));
            }
        }
        out.sort();
        return out;
    }

private slots:
    void batch_data()
    {
        QTest::addColumn<BatchRow>("row");
        QTest::newRow("all made") << BatchRow{.reports = {"a.txt Success", "b.txt Success", "c.txt Success"},
            .recorded = {"a.txt", "b.txt", "c.txt"}};
        // The plug-in made a.txt before it failed: it is on disk but not recorded, so not done.
        QTest::newRow("batch fails at the second") << BatchRow{.failAt = "b.txt",
            .reports = {"a.txt NormalError", "b.txt NormalError", "c.txt NormalError"},
            .success = false};
        QTest::newRow("second in use when recorded") << BatchRow{.inUse = "b.txt",
            .reports = {"a.txt Success", "b.txt SoftError", "c.txt NormalError"},
            .recorded = {"a.txt", "b.txt"},
            .success = false};
    }

    void batch()
    {
        QFETCH(BatchRow, row);
        auto &f = *_fixture;
        const QStringList server{"a.txt=alpha@1700000100", "b.txt=bravo@1700000200", "c.txt=charlie@1700000300"};
        QVERIFY(f.changeServer(server));
        const auto vfs = startVfs();
        vfs->failAt = row.failAt;
        vfs->inUse = row.inUse;
        EngineRun engine(f, vfs);
        QVERIFY(f.server().clearRecordedRequests());

        const auto result = engine.run();
        QVERIFY(result.finished);
        QCOMPARE(result.success, row.success);
        QCOMPARE(vfs->batches, (QList<QStringList>{{"a.txt", "b.txt", "c.txt"}}));
        QCOMPARE(reports(result), row.reports);
        QCOMPARE(f.server().recordedRequests("GET", QStringLiteral("/remote.php/dav/files")).size(), 0);
        // Nothing after the failure is in the journal.
        for (const auto &report : std::as_const(row.reports)) {
            const auto path = report.section(QLatin1Char(' '), 0, 0);
            const auto record = f.journalRecord(path);
            QCOMPARE(record.isValid(), row.recorded.contains(path));
            if (record.isValid()) {
                QCOMPARE(record._type, ItemTypeVirtualFile);
                QCOMPARE(record._etag, f.serverEntry(path).etag);
            }
        }

        // Once the plug-in works again, the next runs make what is missing and then rest.
        vfs->failAt.clear();
        vfs->inUse.clear();
        QCOMPARE(engine.runUntilQuiet(), QString());
        for (const auto &line : server) {
            const auto path = line.section(QLatin1Char('='), 0, 0);
            QVERIFY2(vfs->isDehydratedPlaceholder(f.localPath(path)), qPrintable(path));
            QCOMPARE(f.journalRecord(path)._type, ItemTypeVirtualFile);
            QCOMPARE(QFileInfo(f.localPath(path)).lastModified().toSecsSinceEpoch(),
                line.section(QLatin1Char('@'), 1).toLongLong());
        }
        QCOMPARE(TestUtils::SyncTree::diff(f.serverTree(), server), QString());
    }
};

QTEST_GUILESS_MAIN(TestBulkPlaceholders)
#include "test_bulkplaceholders.moc"
