// The sync options: defaults, the clamped chunk-size setters, the environment overrides and
// the path filter.

#include "item/syncoptions.h"
#include "vfs.h"

#include <QTest>

using namespace TWC;

using Env = QList<QPair<QByteArray, QByteArray>>;

namespace {
const char *const chunkVariables[] = { "TALLOWIN_CHUNK_SIZE", "TALLOWIN_MIN_CHUNK_SIZE", "TALLOWIN_MAX_CHUNK_SIZE",
    "TALLOWIN_TARGET_CHUNK_UPLOAD_DURATION", "TALLOWIN_MAX_PARALLEL" };
}

class TestSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (const auto *name : chunkVariables) {
            qunsetenv(name);
        }
    }

    void defaults()
    {
        SyncOptions options;
        QCOMPARE(options.newBigFolderSizeLimit, -1);
        QVERIFY(!options.confirmExternalStorage);
        QVERIFY(!options.moveToTrash);
        QVERIFY(options.vfs);
        QCOMPARE(options.vfs->mode(), Vfs::Off);
        QCOMPARE(options.initialChunkSize, 104857600);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QCOMPARE(options.targetChunkUploadDuration.count(), 60000);
        QCOMPARE(options.parallelNetworkJobs, 6);
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.isCmd());
    }

    void copiesShareTheVfs()
    {
        SyncOptions options;
        SyncOptions copy = options;
        QCOMPARE(copy.vfs.data(), options.vfs.data());
        copy.setFilePattern(QStringLiteral("x"));
        QVERIFY(!options.fileRegex().isValid());
    }

    void clampedSetters_data()
    {
        QTest::addColumn<bool>("setMin");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");
        QTest::newRow("min below range") << true << qint64(1000000) << qint64(5000000) << qint64(5000000000LL);
        QTest::newRow("min above range") << true << qint64(10000000000LL) << qint64(5000000000LL) << qint64(5000000000LL);
        QTest::newRow("max above range") << false << qint64(10000000000LL) << qint64(5000000) << qint64(5000000000LL);
        QTest::newRow("max below range") << false << qint64(1000) << qint64(5000000) << qint64(5000000);
    }

    void clampedSetters()
    {
        QFETCH(bool, setMin);
        QFETCH(qint64, value);
        QFETCH(qint64, expectedMin);
        QFETCH(qint64, expectedMax);
        SyncOptions options;
        if (setMin) {
            options.setMinChunkSize(value);
        } else {
            options.setMaxChunkSize(value);
        }
        QCOMPARE(options.minChunkSize(), expectedMin);
        QCOMPARE(options.maxChunkSize(), expectedMax);
    }

    void environment_data()
    {
        QTest::addColumn<Env>("env");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("duration");
        QTest::newRow("nothing") << Env{} << qint64(104857600) << qint64(5000000) << qint64(5000000000LL) << 6 << 60000;
        QTest::newRow("small chunk") << Env{ { "TALLOWIN_CHUNK_SIZE", "1000000" } } << qint64(1000000)
                                     << qint64(1000000) << qint64(5000000000LL) << 6 << 60000;
        QTest::newRow("max below min") << Env{ { "TALLOWIN_MAX_CHUNK_SIZE", "1000000" },
            { "TALLOWIN_MIN_CHUNK_SIZE", "2000000" } } << qint64(104857600) << qint64(2000000) << qint64(104857600) << 6 << 60000;
        QTest::newRow("parallel 3") << Env{ { "TALLOWIN_MAX_PARALLEL", "3" } } << qint64(104857600) << qint64(5000000)
                                    << qint64(5000000000LL) << 3 << 60000;
        QTest::newRow("parallel 0") << Env{ { "TALLOWIN_MAX_PARALLEL", "0" } } << qint64(104857600) << qint64(5000000)
                                    << qint64(5000000000LL) << 6 << 60000;
        QTest::newRow("parallel negative") << Env{ { "TALLOWIN_MAX_PARALLEL", "-2" } } << qint64(104857600)
                                           << qint64(5000000) << qint64(5000000000LL) << 6 << 60000;
        QTest::newRow("parallel text") << Env{ { "TALLOWIN_MAX_PARALLEL", "many" } } << qint64(104857600)
                                       << qint64(5000000) << qint64(5000000000LL) << 6 << 60000;
        QTest::newRow("fixed chunk size") << Env{ { "TALLOWIN_TARGET_CHUNK_UPLOAD_DURATION", "0" } } << qint64(104857600)
                                          << qint64(5000000) << qint64(5000000000LL) << 6 << 0;
        // A chunk size that is no number would stall every chunked upload: it is not taken.
        QTest::newRow("chunk size text") << Env{ { "TALLOWIN_CHUNK_SIZE", "big" }, { "TALLOWIN_MIN_CHUNK_SIZE", "0" } }
                                         << qint64(104857600) << qint64(5000000) << qint64(5000000000LL) << 6 << 60000;
    }

    void environment()
    {
        QFETCH(Env, env);
        QFETCH(qint64, initial);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(int, parallel);
        QFETCH(int, duration);
        for (const auto &[name, value] : env) {
            qputenv(name.constData(), value);
        }
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options.initialChunkSize, initial);
        QCOMPARE(options.minChunkSize(), min);
        QCOMPARE(options.maxChunkSize(), max);
        QCOMPARE(options.parallelNetworkJobs, parallel);
        QCOMPARE(options.targetChunkUploadDuration.count(), duration);
        QVERIFY(options.minChunkSize() <= options.initialChunkSize);
        QVERIFY(options.initialChunkSize <= options.maxChunkSize());
    }

    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("in folder") << "dir/a.txt" << true;
        QTest::newRow("at root") << "a.txt" << true;
        QTest::newRow("longer name") << "dir/ba.txt" << false;
        QTest::newRow("longer suffix") << "a.txt.bak" << false;
        QTest::newRow("backslash") << "dir\\a.txt" << true;
    }

    void filePattern()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().match(path).hasMatch(), matches);
    }

    void invalidPathPatternFiltersNothing()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("[unclosed"));
        QVERIFY(!options.fileRegex().isValid());
        options.setPathPattern(QStringLiteral("^sub/"));
        QVERIFY(options.fileRegex().isValid());
        QVERIFY(options.fileRegex().match(QStringLiteral("sub/x")).hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "test_syncoptions.moc"
