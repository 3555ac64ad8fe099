// The sync options: defaults, the clamped chunk-size setters, the environment overrides and
// the path filter.

#include "item/syncoptions.h"
#include "vfs.h"

#include <QTest>

using namespace TWC;

using Env = QList<QPair<QByteArray, QByteArray>>;

namespace {
// Every variable environment() may set. cleanup() unsets each after every test row, so one row's
// values never leak into the next.
const char *const chunkVariables[] = { "TALLOWIN_CHUNK_SIZE", "TALLOWIN_MIN_CHUNK_SIZE", "TALLOWIN_MAX_CHUNK_SIZE",
    "TALLOWIN_TARGET_CHUNK_UPLOAD_DURATION", "TALLOWIN_MAX_PARALLEL" };
}

namespace {

// setMin picks which setter runs, and the other bound keeps its default. Both bounds are checked
// afterwards.
struct ClampRow
{
    bool setMin = false;
    qint64 value = 0;
    qint64 expectedMin = 0;
    qint64 expectedMax = 0;
};

// The defaults equal those checked in defaults(), so a row states only the fields its variables
// change.
struct EnvironmentRow
{
    Env env {};
    qint64 initial = 104857600;
    qint64 min = 5000000;
    qint64 max = 5000000000LL;
    int parallel = 6;
    int duration = 60000;
};

} // namespace

Q_DECLARE_METATYPE(ClampRow)
Q_DECLARE_METATYPE(EnvironmentRow)

class TestSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Unsetting a variable that was never set does no harm, so every name is cleared after
        // every row.
        for (const auto *name : chunkVariables) {
            qunsetenv(name);
        }
    }

    void defaults()
    {
        SyncOptions options;
        // With a limit of -1, no size limit on new big folders applies by default.
        QCOMPARE(options.newBigFolderSizeLimit, -1);
        QVERIFY(!options.confirmExternalStorage);
        QVERIFY(!options.moveToTrash);
        QVERIFY(options.vfs);
        // By default, options hold a vfs object whose mode is Off rather than a null pointer.
        QCOMPARE(options.vfs->mode(), Vfs::Off);
        QCOMPARE(options.initialChunkSize, 104857600);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QCOMPARE(options.targetChunkUploadDuration.count(), 60000);
        QCOMPARE(options.parallelNetworkJobs, 6);
        // An invalid regex is the "no filter" state that setFilePattern and setPathPattern
        // replace.
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.isCmd());
    }

    // A copy points at the same vfs object, but the file pattern belongs to each copy.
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
        QTest::addColumn<ClampRow>("row");
        // Min 1000000 is raised to the lower bound of 5000000, and max keeps 5000000000.
        QTest::newRow("min below range")
            << ClampRow{.setMin = true, .value = 1000000, .expectedMin = 5000000, .expectedMax = 5000000000LL};
        // Min 10000000000 is lowered to the upper bound of 5000000000, which then equals max.
        QTest::newRow("min above range") << ClampRow{.setMin = true, .value = 10000000000LL,
            .expectedMin = 5000000000LL, .expectedMax = 5000000000LL};
        QTest::newRow("max above range")
            << ClampRow{.value = 10000000000LL, .expectedMin = 5000000, .expectedMax = 5000000000LL};
        // Max 1000 is raised to 5000000, the same as the default min, so min never exceeds max.
        QTest::newRow("max below range") << ClampRow{.value = 1000, .expectedMin = 5000000, .expectedMax = 5000000};
    }

    void clampedSetters()
    {
        QFETCH(ClampRow, row);
        SyncOptions options;
        if (row.setMin) {
            options.setMinChunkSize(row.value);
        } else {
            options.setMaxChunkSize(row.value);
        }
        QCOMPARE(options.minChunkSize(), row.expectedMin);
        QCOMPARE(options.maxChunkSize(), row.expectedMax);
    }

    void environment_data()
    {
        QTest::addColumn<EnvironmentRow>("row");
        QTest::newRow("nothing") << EnvironmentRow{};
        // A chunk size of 1000000 below the default min pulls min down to 1000000, which keeps min
        // at or below the initial chunk size.
        QTest::newRow("small chunk")
            << EnvironmentRow{.env = Env{{"TALLOWIN_CHUNK_SIZE", "1000000"}}, .initial = 1000000, .min = 1000000};
        // Asking for max 1000000 below min 2000000 ends with min 2000000 and max 104857600, the
        // default initial chunk size.
        QTest::newRow("max below min") << EnvironmentRow{
            .env = Env{{"TALLOWIN_MAX_CHUNK_SIZE", "1000000"}, {"TALLOWIN_MIN_CHUNK_SIZE", "2000000"}}, .min = 2000000,
            .max = 104857600};
        QTest::newRow("parallel 3") << EnvironmentRow{.env = Env{{"TALLOWIN_MAX_PARALLEL", "3"}}, .parallel = 3};
        // Zero, negative and non-numeric parallel counts are not taken, so the default of 6 stays.
        QTest::newRow("parallel 0") << EnvironmentRow{.env = Env{{"TALLOWIN_MAX_PARALLEL", "0"}}};
        QTest::newRow("parallel negative") << EnvironmentRow{.env = Env{{"TALLOWIN_MAX_PARALLEL", "-2"}}};
        QTest::newRow("parallel text") << EnvironmentRow{.env = Env{{"TALLOWIN_MAX_PARALLEL", "many"}}};
        // A target duration of 0 is taken as is.
        QTest::newRow("fixed chunk size")
            << EnvironmentRow{.env = Env{{"TALLOWIN_TARGET_CHUNK_UPLOAD_DURATION", "0"}}, .duration = 0};
        // A chunk size that is no number would stall every chunked upload: it is not taken.
        QTest::newRow("chunk size text")
            << EnvironmentRow{.env = Env{{"TALLOWIN_CHUNK_SIZE", "big"}, {"TALLOWIN_MIN_CHUNK_SIZE", "0"}}};
    }

    // The order matters: read the variables, then let verifyChunkSizes() reconcile the three
    // sizes.
    void environment()
    {
        QFETCH(EnvironmentRow, row);
        for (const auto &[name, value] : row.env) {
            qputenv(name.constData(), value);
        }
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options.initialChunkSize, row.initial);
        QCOMPARE(options.minChunkSize(), row.min);
        QCOMPARE(options.maxChunkSize(), row.max);
        QCOMPARE(options.parallelNetworkJobs, row.parallel);
        QCOMPARE(options.targetChunkUploadDuration.count(), row.duration);
        // Holds for every row: min ≤ initial ≤ max after verification.
        QVERIFY(options.minChunkSize() <= options.initialChunkSize);
        QVERIFY(options.initialChunkSize <= options.maxChunkSize());
    }

    // Pattern "a\.txt" matches only a whole final name: "ba.txt" and "a.txt.bak" do not match, and
    // a backslash counts as a folder separator.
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

    // An invalid path pattern leaves the regex invalid, which filters nothing. A later valid
    // pattern replaces it.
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
