/*
 * Exercises the per-folder sync run log: where it is written, how its file name is chosen, when it
 * rotates, and the exact text of its lines. Each test starts a SyncRunFileLog on a folder path,
 * may write items or lap markers, finishes the run, then reads the file back from the application
 * data location with linesOf. A new log opens with the folder path and the column header, and a
 * run adds a start and a finish marker, so a run with nothing else leaves four lines. cleanup
 * deletes the whole log folder after each test, so no test sees another's files.
 */
#include "item/syncfileitem.h"
#include "folders/syncrunfilelog.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString logFile(const QString &name)
{
    return logDir() + QLatin1Char('/') + name;
}

// Reads from byte offset from onward; a missing file or a failed seek gives an empty list, which
// fails the callers' comparisons instead of crashing. Empty lines are dropped, so counts include
// only lines with text.
QStringList linesOf(const QString &path, qint64 from = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A log that another folder of the same name started.
void writeForeignLog(const QString &name, const QString &folderPath)
{
    QDir().mkpath(logDir());
    // The first line names a different folder, which is what marks this file as belonging to
    // another folder.
    TestUtils::writeFile(logDir(), name, folderPath.toUtf8() + "\n# timestamp\n");
}

// The names a log of /home/user/Docs/ takes, in order, while the earlier ones belong to others.
QStringList candidates()
{
    // Each step prefixes one more part of the path, then the leading slash as an underscore, and
    // once the path is used up adds "_1" before the suffix, then another "_1".
    return {"Docs_sync.log", "user_Docs_sync.log", "home_user_Docs_sync.log", "_home_user_Docs_sync.log",
        "_home_user_Docs_1_sync.log", "_home_user_Docs_1_1_sync.log"};
}

// Compared literally against the second line of each new log, so any change to the header text
// must be made here too.
const QString columnHeader = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

} // namespace

// One row of itemLine: the item fields that vary between rows plus the exact line expected; fields
// left at their defaults describe a new upload.
struct ItemRow
{
    QString file {};
    QString renameTarget {};
    SyncInstructions instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
    SyncFileItem::Direction direction = SyncFileItem::Up;
    QByteArray responseTimeStamp {};
    QString errorString {};
    // Empty: the item is not logged.
    QString line {};
};
// Lets QTest carry ItemRow in a data column.
Q_DECLARE_METATYPE(ItemRow)

class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QDir(logDir()).removeRecursively(); }

    // Each folder finds its own log again by the first line, also when another folder has the
    // same name.
    void foldersOfTheSameName()
    {
        SyncRunFileLog a;
        SyncRunFileLog b;
        // Runs alternate, so on the second pass each log must find its own file again by its first
        // line; /a/Docs/ takes the short name first and /b/Docs/ falls to the next candidate.
        for (int run = 0; run < 2; ++run) {
            a.start(QStringLiteral("/a/Docs/"));
            a.finishRun();
            b.start(QStringLiteral("/b/Docs/"));
            b.finishRun();
        }
        auto names = QDir(logDir()).entryList(QDir::Files);
        names.sort();
        // Only two files after four runs: each folder reused its own log instead of taking a
        // further name.
        QCOMPARE(names, (QStringList{"Docs_sync.log", "b_Docs_sync.log"}));
        for (const auto &[name, folder] : {std::pair{"Docs_sync.log", "/a/Docs/"}, std::pair{"b_Docs_sync.log", "/b/Docs/"}}) {
            const auto lines = linesOf(logFile(QString::fromLatin1(name)));
            QCOMPARE(lines.value(0), QString::fromLatin1(folder));
            QCOMPARE(lines.value(1), columnHeader);
            // Two start markers per file show that the second run appended to the log of the
            // first.
            QCOMPARE(lines.filter(QStringLiteral("#=#=#=# Syncrun started ")).size(), 2);
        }
    }

    void nameTaken_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("chosen");

        const auto ladder = candidates();
        for (int taken = 0; taken < ladder.size(); ++taken) {
            // Row n fills the first n names with other folders' logs, so the log must take name n;
            // for example, with 2 taken, Docs_sync.log and user_Docs_sync.log are foreign and
            // home_user_Docs_sync.log is chosen.
            QTest::addRow("%d taken", taken) << taken << ladder.at(taken);
        }
    }

    void nameTaken()
    {
        QFETCH(int, taken);
        QFETCH(QString, chosen);
        const auto ladder = candidates();
        for (int i = 0; i < taken; ++i) {
            // The index in each path keeps the foreign folders distinct from one another and from
            // /home/user/Docs/.
            writeForeignLog(ladder.at(i), QStringLiteral("/elsewhere/%1/Docs/").arg(i));
        }
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/user/Docs/"));
        log.finishRun();
        QCOMPARE(linesOf(logFile(chosen)).value(0), QStringLiteral("/home/user/Docs/"));
        // Foreign logs are left in place and a new file is added: taken plus one files in all.
        QCOMPARE(QDir(logDir()).entryList(QDir::Files).size(), taken + 1);
    }

    // Checked at the start of a run: a log larger than 10 MiB moves aside to ".1", replacing
    // the one there, and a new log begins.
    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");

        // The limit is strictly greater than 10485760 bytes: a log of exactly that size keeps
        // being appended to.
        QTest::newRow("exactly 10 MiB kept") << qint64(10485760) << false;
        QTest::newRow("one byte more rotated") << qint64(10485761) << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folder = QStringLiteral("/home/user/Docs/");
        const QString current = logFile(QStringLiteral("Docs_sync.log"));
        const QString previous = current + QStringLiteral(".1");
        writeForeignLog(QStringLiteral("Docs_sync.log"), folder);
        // Grows the file to the row's size while keeping its first line, so it still counts as
        // this folder's log.
        QVERIFY(QFile::resize(current, size));
        // An earlier rotated file: rotation must replace it, and no rotation must leave it
        // untouched.
        TestUtils::writeFile(logDir(), QStringLiteral("Docs_sync.log.1"), "older\n");

        SyncRunFileLog log;
        log.start(folder);
        log.finishRun();

        if (rotated) {
            // The whole oversized file moved to ".1", replacing "older".
            QCOMPARE(QFileInfo(previous).size(), size);
            const auto lines = linesOf(current);
            // The new log holds the folder line, the header and the two markers of this run.
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.value(0), folder);
            QCOMPARE(lines.value(1), columnHeader);
        } else {
            QCOMPARE(TestUtils::readFile(previous), QByteArray("older\n"));
            // Reads only what this run appended after the old end of the file.
            const auto appended = linesOf(current, size);
            // Only the start and finish markers: a reused log gets no second folder line or
            // header.
            QCOMPARE(appended.size(), 2);
            QVERIFY(appended.value(0).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        }
    }

    void itemLine_data()
    {
        QTest::addColumn<ItemRow>("row");

        // Shared tail of the expected line, built from the fixed values itemLine sets on every
        // item, in header order from modtime to X-Request-ID, with an empty error column; for
        // these items the status column reads 13.
        const QString rest = QStringLiteral("|1700000000|e1|42|00000001oc|13||201|40|1690000000|req-1|");
        // Only the time of day is kept from an HTTP date and the duration column stays empty;
        // instruction and direction read 8 and 1 for a new upload.
        QTest::newRow("upload, time of day from the date") << ItemRow{
            .file = QStringLiteral("dir/new.txt"),
            .responseTimeStamp = "Tue, 05 Mar 2024 12:34:56 GMT",
            .line = QStringLiteral("12:34:56||dir/new.txt|8|1") + rest,
        };
        // A download with the sync instruction writes 64 and 2 in those columns and no time, since
        // the stamp is empty.
        QTest::newRow("download") << ItemRow{
            .file = QStringLiteral("dir/changed.txt"),
            .instruction = TundroEnums::TUNDRO_INSTRUCTION_SYNC,
            .direction = SyncFileItem::Down,
            .line = QStringLiteral("||dir/changed.txt|64|2") + rest,
        };
        // Only a rename writes both paths, joined by " -> ".
        QTest::newRow("rename shows both paths") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .renameTarget = QStringLiteral("b.txt"),
            .instruction = TundroEnums::TUNDRO_INSTRUCTION_RENAME,
            .line = QStringLiteral("||a.txt -> b.txt|4|1") + rest,
        };
        // Any other instruction with a rename target writes the target alone.
        QTest::newRow("other items show the destination") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .renameTarget = QStringLiteral("b.txt"),
            .instruction = TundroEnums::TUNDRO_INSTRUCTION_REMOVE,
            .line = QStringLiteral("||b.txt|2|1") + rest,
        };
        // Neither a short stamp nor one without a time of day is cut: both appear exactly as
        // given.
        QTest::newRow("short time stamp as it is") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .responseTimeStamp = "12:34",
            .line = QStringLiteral("12:34||a.txt|8|1") + rest,
        };
        QTest::newRow("long time stamp without a time") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .responseTimeStamp = "yesterday",
            .line = QStringLiteral("yesterday||a.txt|8|1") + rest,
        };
        // Bars in the file name and the error string are not escaped, so this expected line has
        // more separators than the header.
        QTest::newRow("bars written unchanged") << ItemRow{
            .file = QStringLiteral("a|b.txt"),
            .errorString = QStringLiteral("bad | worse"),
            .line = QStringLiteral("||a|b.txt|8|1|1700000000|e1|42|00000001oc|13|bad | worse|201|40|1690000000|req-1|"),
        };
        // Rows without a line expect the log to hold only its four lines.
        QTest::newRow("ignored item not logged") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .instruction = TundroEnums::TUNDRO_INSTRUCTION_IGNORE,
        };
        QTest::newRow("item without direction not logged") << ItemRow{
            .file = QStringLiteral("a.txt"),
            .direction = SyncFileItem::None,
        };
    }

    void itemLine()
    {
        QFETCH(ItemRow, row);
        SyncFileItem item;
        item._file = row.file;
        item._renameTarget = row.renameTarget;
        item._instruction = row.instruction;
        item._direction = row.direction;
        item._responseTimeStamp = row.responseTimeStamp;
        item._errorString = row.errorString;
        // Fixed values behind the rest string that every row shares.
        item._modtime = 1700000000;
        item._etag = "e1";
        item._size = 42;
        item._fileId = "00000001oc";
        item._status = SyncFileItem::Success;
        item._httpErrorCode = 201;
        item._previousSize = 40;
        item._previousModtime = 1690000000;
        item._requestId = "req-1";

        SyncRunFileLog log;
        log.start(QStringLiteral("/home/user/Docs/"));
        log.writeItem(item);
        log.finishRun();
        const auto lines = linesOf(logFile(QStringLiteral("Docs_sync.log")));
        // Four lines are the folder, the header and the two markers; a logged item adds a fifth at
        // index 3, between the markers.
        QCOMPARE(lines.size(), row.line.isEmpty() ? 4 : 5);
        if (!row.line.isEmpty()) {
            QCOMPARE(lines.at(3), row.line);
        }
    }

    // The markers of one run, and nothing written once the run has finished.
    void markers()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/user/Docs/"));
        log.writeLap(QStringLiteral("Propagation starts"));
        log.finishRun();
        // Written after finishRun, so it must not appear: the file keeps five lines.
        log.writeLap(QStringLiteral("too late"));

        const auto lines = linesOf(logFile(QStringLiteral("Docs_sync.log")));
        QCOMPARE(lines.size(), 5);
        const QString iso = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
        const QString steps = QStringLiteral(" \\(last step: (\\d+) msec, total: (\\d+) msec\\)$");
        QVERIFY(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun started ") + iso + QLatin1Char('$')).match(lines.at(2)).hasMatch());
        const auto lap = QRegularExpression(QStringLiteral("^#=#=#=#=# Propagation starts ") + iso + steps).match(lines.at(3));
        QVERIFY2(lap.hasMatch(), qPrintable(lines.at(3)));
        const auto finish = QRegularExpression(QStringLiteral("^#=#=#=# Syncrun finished ") + iso + steps).match(lines.at(4));
        QVERIFY2(finish.hasMatch(), qPrintable(lines.at(4)));
        // Each last-step time is at most its total, and the finish total is not below the lap's,
        // so totals never go back from the lap to the finish.
        QVERIFY(lap.captured(1).toLongLong() <= lap.captured(2).toLongLong());
        QVERIFY(finish.captured(1).toLongLong() <= finish.captured(2).toLongLong());
        QVERIFY(finish.captured(2).toLongLong() >= lap.captured(2).toLongLong());
    }
};

QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "test_syncrunfilelog.moc"
