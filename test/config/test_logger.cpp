/*
 * Tests the process-wide Logger through the single Logger::instance(). The areas covered are the
 * line format, buffered flushing, numbered log files in a folder with gzip compression on each
 * switch, expiry, a separate permanent-delete log, the crash log written on qFatal, debug rules,
 * error reporting and a temporary log folder. All slots share that one instance, so cleanup resets
 * the clock, files, folder, expiry, flushing and rules after every test. Tests that depend on
 * process-wide counters, or that end in a fatal exit, rerun themselves in a child process through
 * TestUtils helpers and check the results from the parent. A fixed clock keeps generated file
 * names predictable.
 */
#include "childprocess.h"
#include "config/logger.h"
#include "testfiles.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using namespace TWC;
using TestUtils::modeOf;

// The category defaults to info, so debug lines appear only once a rule or setLogDebug enables
// them.
Q_LOGGING_CATEGORY(lcTestLog, "vantory.sync.testlog", QtInfoMsg)

namespace {

// Only plain files are listed, sorted by name, so expected lists can be compared in order.
QStringList logFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Only one trailing newline is dropped, so a file of N complete lines gives N entries; an empty
// file gives one empty entry.
QStringList linesOf(const QString &path)
{
    QString text = QString::fromUtf8(TestUtils::readFile(path));
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text.split(QLatin1Char('\n'));
}

// The compressed files must be readable by the standard tool, not only by zlib.
QByteArray gunzip(const QString &path)
{
    // Gzip decompresses to stdout, so the file itself is left untouched.
    QProcess p;
    p.start(QStringLiteral("gzip"), { QStringLiteral("-d"), QStringLiteral("-c"), path });
    p.waitForFinished(TestUtils::scaledMs(30000));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // On failure, a marker text plus stderr is returned, so a comparison fails with a readable
        // message instead of empty data.
        return "gzip failed: " + p.readAllStandardError();
    }
    return p.readAllStandardOutput();
}

void setModificationTime(const QString &path, const QDateTime &time)
{
    // utime takes whole seconds and sets both the access and the modification time.
    struct utimbuf times {};
    times.actime = time.toSecsSinceEpoch();
    times.modtime = time.toSecsSinceEpoch();
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}


// Names start with the minute of the switch: a fixed clock keeps every switch of a test in
// one minute, however long the test runs. It lies in the past, so that files the tests write
// now are never old enough to expire.
const QDateTime fixedNow(QDate(2001, 4, 5), QTime(6, 7, 8));

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir _cache;

private slots:
    void initTestCase()
    {
        // The cache folder must exist before it is used as XDG_CACHE_HOME.
        QVERIFY(_cache.isValid());
        if (!TestUtils::inChildProcess()) {
            // A child keeps the cache home it was started with, such as the one the crash tests
            // pass in.
            qputenv("XDG_CACHE_HOME", QFile::encodeName(_cache.path()));
        }
        // The clock is set before any file is entered, so the first file name already uses the
        // fixed minute.
        Logger::instance()->setClock([] { return fixedNow; });
    }

    void cleanup()
    {
        auto *logger = Logger::instance();
        // Some tests set the clock themselves, so it is restored for the next test.
        logger->setClock([] { return fixedNow; });
        logger->disableTemporaryFolderLogDir();
        logger->setLogFile(QString());
        logger->setPermanentDeleteLogFile(QString());
        logger->setLogDir(QString());
        // An expiry of zero disables deletion of old files, as the "never" row of testExpiry
        // shows.
        logger->setLogExpire(0);
        logger->setLogFlush(false);
        logger->setLogRules({});
    }

    void testLineFormat()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("direct.log"));
        auto *logger = Logger::instance();
        logger->setLogFile(file);
        QVERIFY(logger->isLoggingToFile());
        QCOMPARE(logger->logFile(), file);
        // This rule enables the category's debug level, which the second line below needs.
        logger->addLogRule({ QStringLiteral("vantory.sync.testlog.debug=true") });

        // Each formatted line is also emitted to the log window, with the same text as in the
        // file.
        QSignalSpy windowLines(logger, &Logger::logWindowLog);
        qCInfo(lcTestLog) << "plain info" << 42;
        qCDebug(lcTestLog) << "with function";
        qCWarning(lcTestLog) << "a warning"; // flushes the file at once
        QCOMPARE(windowLines.size(), 3);

        const auto lines = linesOf(file);
        QCOMPARE(lines.size(), 3);
        // An info line carries a millisecond timestamp and the level, category and source
        // position, followed by a colon, a tab and the message. The debug line adds a tab and the
        // function in brackets before its message.
        const QRegularExpression info(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ info vantory\\.sync\\.testlog \\S*test_logger\\.cpp:\\d+ \\]:\\tplain info 42$"));
        QVERIFY2(info.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        const QRegularExpression debug(QStringLiteral(
            "^\\S+ \\S+ \\[ debug vantory\\.sync\\.testlog \\S*test_logger\\.cpp:\\d+ \\]\\t\\[ .*testLineFormat.* \\]:\\twith function$"));
        QVERIFY2(debug.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("[ warning vantory.sync.testlog ")), qPrintable(lines[2]));
        QCOMPARE(windowLines.at(0).at(0).toString(), lines[0]);

        // The file is the user's own.
        QCOMPARE(modeOf(file) & 077, 0);
    }

    void testFlushEveryTenLines()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("flush.log"));
        auto *logger = Logger::instance();
        logger->setLogFile(file);
        for (int i = 0; i < 9; ++i) {
            qCInfo(lcTestLog) << "line" << i;
        }
        // Nine lines stay buffered in memory and nothing reaches the file yet.
        QCOMPARE(TestUtils::readFile(file).count('\n'), 0);
        qCInfo(lcTestLog) << "line" << 9;
        // The tenth line writes all ten lines at once.
        QCOMPARE(TestUtils::readFile(file).count('\n'), 10);

        logger->setLogFlush(true);
        qCInfo(lcTestLog) << "flushed at once";
        // With flushing on, each line reaches the file by itself.
        QCOMPARE(TestUtils::readFile(file).count('\n'), 11);
    }

    // Lines counted for one file do not bring the first flush of the next one forward.
    void testFlushCountStartsAgainWithANewFile()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogFile(dir.filePath(QStringLiteral("first.log")));
        for (int i = 0; i < 9; ++i) {
            qCInfo(lcTestLog) << "first" << i;
        }
        const QString second = dir.filePath(QStringLiteral("second.log"));
        logger->setLogFile(second);
        // Switching files writes out the nine lines still buffered for the first file.
        QCOMPARE(TestUtils::readFile(dir.filePath(QStringLiteral("first.log"))).count('\n'), 9);

        qCInfo(lcTestLog) << "second" << 0;
        // The count restarts at zero, so this line does not complete the nine counted before.
        QCOMPARE(TestUtils::readFile(second).count('\n'), 0);
        for (int i = 1; i < 9; ++i) {
            qCInfo(lcTestLog) << "second" << i;
        }
        QCOMPARE(TestUtils::readFile(second).count('\n'), 0);
        qCInfo(lcTestLog) << "second" << 9;
        QCOMPARE(TestUtils::readFile(second).count('\n'), 10);

        // The same when the logger itself moves on to the next file of its folder.
        logger->setLogDir(dir.path());
        for (int i = 0; i < 5; ++i) {
            qCInfo(lcTestLog) << "before the switch" << i;
        }
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        const QString next = logger->logFile();
        for (int i = 0; i < 9; ++i) {
            qCInfo(lcTestLog) << "next" << i;
        }
        QCOMPARE(TestUtils::readFile(next).count('\n'), 0);
        qCInfo(lcTestLog) << "next" << 9;
        QCOMPARE(TestUtils::readFile(next).count('\n'), 10);
    }

    void testRotationAfterMessageCount()
    {
        // The counter runs from process start: a fresh process knows its value.
        if (!TestUtils::inChildProcess()) {
            // The test runs in a fresh child, whose message counter starts at zero, so exactly
            // 50000 lines fill the first file.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testRotationAfterMessageCount"), {}));
            return;
        }
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setClock([] { return fixedNow; });
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        const QStringList first = logFiles(dir.path());
        // The name is the clock's date and minute, the base name and the number 0.
        QCOMPARE(first, QStringList { QStringLiteral("20010405_0607_doduvozired.log.0") });

        for (int i = 1; i <= 50000; ++i) {
            qCInfo(lcTestLog, "message %d", i);
        }
        QCOMPARE(logFiles(dir.path()), first);
        // Message 50001 triggers the switch: the full file is compressed and the number goes up by
        // one.
        qCInfo(lcTestLog, "message %d", 50001);

        const QStringList after = logFiles(dir.path());
        QCOMPARE(after.size(), 2);
        const QString previous = first[0] + QStringLiteral(".gz");
        QVERIFY(after.contains(previous));
        // chopped(1) drops the trailing 0, so appending 1 gives the next number.
        const QString current = first[0].chopped(1) + QStringLiteral("1");
        QVERIFY2(after.contains(current), qPrintable(after.join(QLatin1Char(' '))));

        const QByteArray unpacked = gunzip(dir.filePath(previous));
        // The compressed file holds exactly the first 50000 messages, while message 50001 opens
        // the new file.
        QCOMPARE(unpacked.count('\n'), 50000);
        QVERIFY(unpacked.endsWith("message 50000\n"));

        // The warning flushes the buffer, so the new file can be read.
        qCWarning(lcTestLog) << "flush";
        const auto lines = linesOf(dir.filePath(current));
        QVERIFY2(lines.first().endsWith(QLatin1String("message 50001")), qPrintable(lines.first()));
    }

    void testDirectFileKeepsLoggingPastMessageCount()
    {
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testDirectFileKeepsLoggingPastMessageCount"), {}));
            return;
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("direct.log"));
        auto *logger = Logger::instance();
        logger->setLogFile(file);
        for (int i = 1; i <= 50005; ++i) {
            qCInfo(lcTestLog, "message %d", i);
        }
        QVERIFY(logger->isLoggingToFile());
        qCWarning(lcTestLog) << "last";
        const auto lines = linesOf(file);
        // That is 50005 info lines plus the warning; a file set directly never rotates.
        QCOMPARE(lines.size(), 50006);
        QVERIFY(lines[50004].endsWith(QLatin1String("message 50005")));
        QCOMPARE(logFiles(dir.path()), QStringList { QStringLiteral("direct.log") });
    }

    void testNumberingAndFirstSwitchCompression()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());

        // A file left by an earlier run is the newest of the listing and gets compressed
        // when nothing is open yet.
        const QString leftover = TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0000_doduvozired.log.3"), "old run\n");
        // With no file open yet, entering the first file compresses the newest file of the
        // listing, here the leftover.
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        QVERIFY(!QFile::exists(leftover));
        QCOMPARE(gunzip(leftover + QStringLiteral(".gz")), QByteArray("old run\n"));

        const QString first = logger->logFile();
        // The leftover's number 3 does not carry over: the new name, with its own minute, starts
        // at 0.
        QCOMPARE(first, dir.filePath(QStringLiteral("20010405_0607_doduvozired.log.0")));
        qCInfo(lcTestLog) << "in the first file";
        // Entering again compresses the first file and moves on to number 1.
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        const QString second = logger->logFile();
        QCOMPARE(second, first.chopped(1) + QStringLiteral("1"));
        // Only the compressed form of the first remains and it still counts.
        QVERIFY(!QFile::exists(first));
        QVERIFY(gunzip(first + QStringLiteral(".gz")).contains("in the first file"));
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        QCOMPARE(logger->logFile(), first.chopped(1) + QStringLiteral("2"));
    }

    // Sorted by name, the fake .gz file is the newest. Because it is already compressed, nothing
    // is compressed: the older plain file stays, and the .gz is left byte for byte.
    void testFirstSwitchLeavesCompressedNewest()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0000_doduvozired.log.0"), "older\n");
        TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0001_doduvozired.log.0.gz"), "not really gzip");
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("20000101_0000_doduvozired.log.0"))));
        QCOMPARE(TestUtils::readFile(dir.filePath(QStringLiteral("20000101_0001_doduvozired.log.0.gz"))),
            QByteArray("not really gzip"));
    }

    void testExpiry_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QStringList>("remaining");

        // In the 24-hour row, the 25-hour-old log files go and the 23-hour-old one stays.
        // notes.txt is the oldest file of all, yet it survives, so age alone does not decide what
        // is deleted.
        const QString old = QStringLiteral("20000101_0000_doduvozired.log.0.gz");
        const QString recent = QStringLiteral("20000101_0001_doduvozired.log.0.gz");
        const QString legacy = QStringLiteral("20000101_0000_tallowin.log.0");
        const QString other = QStringLiteral("notes.txt");
        // Expected lists are in name order, matching logFiles.
        QTest::newRow("never") << 0 << QStringList { old, legacy, recent, other };
        QTest::newRow("24 hours") << 24 << QStringList { recent, other };
    }

    void testExpiry()
    {
        QFETCH(int, expireHours);
        QFETCH(QStringList, remaining);

        QTemporaryDir dir;
        // Ages count from the logger's clock.
        const auto now = fixedNow;
        setModificationTime(TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0000_doduvozired.log.0.gz"), "x"),
            now.addSecs(-25 * 3600));
        setModificationTime(TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0001_doduvozired.log.0.gz"), "x"),
            now.addSecs(-23 * 3600));
        setModificationTime(TestUtils::writeFile(dir.path(), QStringLiteral("20000101_0000_tallowin.log.0"), "x"),
            now.addSecs(-25 * 3600));
        setModificationTime(TestUtils::writeFile(dir.path(), QStringLiteral("notes.txt"), "x"), now.addSecs(-100 * 3600));

        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->setLogExpire(expireHours);
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        // The file just entered is new and belongs to no row, so it is removed from the listing
        // first; removeOne fails if it is absent.
        const QString current = QFileInfo(logger->logFile()).fileName();

        QStringList files = logFiles(dir.path());
        QVERIFY(files.removeOne(current));
        QCOMPARE(files, remaining);
    }

    void testPermanentDeleteLog()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        // The delete log is entered separately; logFile() keeps reporting the main log.
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        const QString mainLog = logger->logFile();

        // The delete log's name carries the clock's prefix and a number, so it is found by
        // searching the folder.
        const QString deleteLog = [&] {
            for (const auto &name : logFiles(dir.path())) {
                if (name.contains(QLatin1String("permanent_delete.log"))) {
                    return dir.filePath(name);
                }
            }
            return QString();
        }();
        QVERIFY(deleteLog.endsWith(QLatin1String("_permanent_delete.log.0")));

        // Lines of lcPermanentLog go to the delete log and also to the main log.
        qCInfo(lcPermanentLog) << "removed" << "a/b.txt";
        qCInfo(lcTestLog) << "an ordinary line";
        qCWarning(lcTestLog) << "flush the main log";
        QCOMPARE(linesOf(deleteLog).size(), 1);
        QVERIFY2(linesOf(deleteLog).first().endsWith(QLatin1String("removed a/b.txt")), qPrintable(linesOf(deleteLog).first()));
        QVERIFY(TestUtils::readFile(mainLog).contains("removed a/b.txt"));

        // Once the file exceeds 10240 bytes the next line goes to a new file.
        const QString filler(200, QLatin1Char('x'));
        // Filler lines are written until the file passes 10240 bytes and disappears through
        // rotation.
        while (QFileInfo(deleteLog).exists() && QFileInfo(deleteLog).size() <= 10240) {
            qCInfo(lcPermanentLog) << filler;
        }
        QVERIFY(!QFile::exists(deleteLog));
        const QByteArray unpacked = gunzip(deleteLog + QStringLiteral(".gz"));
        // The line that crossed the limit was still written to the old file, so the archive
        // exceeds 10240 bytes.
        QVERIFY(unpacked.size() > 10240);
        // Both logs start with the same timestamp prefix, because their first lines share the
        // fixed clock's date.
        QVERIFY(unpacked.startsWith(TestUtils::readFile(mainLog).left(10))); // same time-stamped format
        QVERIFY(QFile::exists(deleteLog.chopped(1) + QStringLiteral("1")));
    }

    void testCrashLog()
    {
        if (!TestUtils::inChildProcess()) {
            QTemporaryDir cache;
            const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testCrashLog"),
                { { QStringLiteral("XDG_CACHE_HOME"), cache.path() } });
            // qFatal ends the child by a crash or a nonzero exit.
            QVERIFY2(result.crashed || result.exitCode != 0, result.output.constData());
            const QString crashLog = cache.filePath(QStringLiteral("Ostriva Fenwyke Next-crash.log"));
            QVERIFY2(QFile::exists(crashLog), result.output.constData());
            QCOMPARE(modeOf(crashLog), 0600);
            const auto lines = linesOf(crashLog);
            // The crash log always has 20 lines. Here only six messages were logged (five infos
            // and the fatal), so the first 14 slots are empty.
            QCOMPARE(lines.size(), 20);
            // Fewer than 20 messages: the ring starts with empty slots, the fatal one is last.
            QVERIFY(lines.first().isEmpty());
            QVERIFY(lines[lines.size() - 2].endsWith(QLatin1String("before the end 4")));
            QVERIFY2(lines.last().contains(QLatin1String("[ fatal ")), qPrintable(lines.last()));
            QVERIFY(lines.last().endsWith(QLatin1String("the end")));
            return;
        }
        Logger::instance();
        for (int i = 0; i < 5; ++i) {
            qCInfo(lcTestLog, "before the end %d", i);
        }
        qFatal("the end");
    }

    void testCrashLogRingWraps()
    {
        if (!TestUtils::inChildProcess()) {
            QTemporaryDir cache;
            const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testCrashLogRingWraps"),
                { { QStringLiteral("XDG_CACHE_HOME"), cache.path() } });
            const auto lines = linesOf(cache.filePath(QStringLiteral("Ostriva Fenwyke Next-crash.log")));
            QCOMPARE(lines.size(), 20);
            // Of 51 messages, the last 20 remain: ring 31 to ring 49 and then the fatal message.
            QVERIFY(lines.first().endsWith(QLatin1String("ring 31")));
            QVERIFY(lines[18].endsWith(QLatin1String("ring 49")));
            QVERIFY(lines[19].endsWith(QLatin1String("wrapped")));
            return;
        }
        Logger::instance();
        for (int i = 0; i < 50; ++i) {
            qCInfo(lcTestLog, "ring %d", i);
        }
        qFatal("wrapped");
    }

    void testDebugRule()
    {
        auto *logger = Logger::instance();
        const QString other = QStringLiteral("sync.httplogger.info=true");
        logger->addLogRule({ other });
        QVERIFY(!lcTestLog().isDebugEnabled());

        // Enabling twice adds its rule only once, so the set holds two rules.
        logger->setLogDebug(true);
        logger->setLogDebug(true);
        QCOMPARE(logger->logRules().size(), 2);
        QVERIFY(lcTestLog().isDebugEnabled());
        // The debug rule covers categories under vantory, not unrelated ones.
        QVERIFY(QLoggingCategory("vantory.gui.anything", QtInfoMsg).isDebugEnabled());
        QVERIFY(!QLoggingCategory("other.category", QtInfoMsg).isDebugEnabled());

        logger->setLogDebug(false);
        // Disabling removes only its own rule and keeps the rule added earlier.
        QCOMPARE(logger->logRules(), QSet<QString> { other });
        QVERIFY(!lcTestLog().isDebugEnabled());
        // The remaining rule still raises sync.httplogger above its warning default.
        QVERIFY(QLoggingCategory("sync.httplogger", QtWarningMsg).isInfoEnabled());
    }

    void testOpenFailureReportedOnce()
    {
        auto *logger = Logger::instance();
        QSignalSpy messages(logger, &Logger::guiMessage);
        const QString unusable = QStringLiteral("/nonexistent-folder/x/log.txt");
        // Repeating the same failed path does not produce a second message.
        logger->setLogFile(unusable);
        logger->setLogFile(unusable);
        QCOMPARE(messages.size(), 1);
        // The message's first argument is a title and the second names the path.
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(messages.at(0).at(1).toString().contains(unusable));
        QVERIFY(!logger->isLoggingToFile());
        // The permanent-delete log shares the flag.
        logger->setPermanentDeleteLogFile(unusable);
        QCOMPARE(messages.size(), 1);

        QTemporaryDir dir;
        logger->setLogFile(dir.filePath(QStringLiteral("ok.log")));
        QVERIFY(logger->isLoggingToFile());
        // A successful open resets the flag, so the next failure is reported again.
        logger->setLogFile(unusable);
        QCOMPARE(messages.size(), 2);
    }

    void testCrashLogNotWrittenThroughLink()
    {
        if (!TestUtils::inChildProcess()) {
            QTemporaryDir cache;
            QTemporaryDir elsewhere;
            const QString victim = TestUtils::writeFile(elsewhere.path(), QStringLiteral("victim"), "keep me");
            // A link is planted where the crash log will be written, pointing at a file that must
            // stay unchanged.
            QVERIFY(QFile::link(victim, cache.filePath(QStringLiteral("Ostriva Fenwyke Next-crash.log"))));
            // The child's result is not checked here; only the victim file matters.
            TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testCrashLogNotWrittenThroughLink"),
                { { QStringLiteral("XDG_CACHE_HOME"), cache.path() } });
            QCOMPARE(TestUtils::readFile(victim), QByteArray("keep me"));
            return;
        }
        Logger::instance();
        qFatal("planted link");
    }

    void testTemporaryFolderLogDir()
    {
        auto *logger = Logger::instance();
        const QString folder = Logger::temporaryFolderLogDirPath();
        // The folder lies in the cache home that initTestCase set, under a fixed name.
        QCOMPARE(folder, _cache.path() + QStringLiteral("/OstrivaDoduvozIred-logdir"));

        // Setting up creates the folder owner-only, makes it the log folder and turns debug on,
        // but opens no file.
        logger->setupTemporaryFolderLogDir();
        QVERIFY(logger->isUsingTemporaryFolderLogDir());
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(logger->logDir(), folder);
        QVERIFY(logger->logDebug());
        QVERIFY(!logger->isLoggingToFile()); // the caller enters the file

        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        const QString file = logger->logFile();
        QVERIFY(file.startsWith(folder));
        QCOMPARE(modeOf(file), 0600);
        qCWarning(lcTestLog) << "into the temporary folder";

        // Disabling compresses the open file, keeps it owner-only, clears the folder setting and
        // turns debug off.
        logger->disableTemporaryFolderLogDir();
        QVERIFY(!logger->isUsingTemporaryFolderLogDir());
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->logDebug());
        QVERIFY(gunzip(file + QStringLiteral(".gz")).contains("into the temporary folder"));
        QCOMPARE(modeOf(file + QStringLiteral(".gz")), 0600);
        // The folder sits in the shared cache home, and testTemporaryFolderRefusesLink plants a
        // link at the same path, so it must not outlive this test.
        QDir(folder).removeRecursively();
    }

    void testTemporaryFolderRefusesLink()
    {
        QTemporaryDir elsewhere;
        const QString folder = Logger::temporaryFolderLogDirPath();
        QVERIFY(QFile::link(elsewhere.path(), folder));
        const int modeBefore = modeOf(elsewhere.path());
        auto *logger = Logger::instance();
        // With a link at the folder path, setup leaves the log folder unset and does not change
        // the link target's permissions.
        logger->setupTemporaryFolderLogDir();
        QVERIFY(!logger->isUsingTemporaryFolderLogDir());
        QVERIFY(logger->logDir().isEmpty());
        QCOMPARE(modeOf(elsewhere.path()), modeBefore);
        // This removes only the link; the temporary folder it points to is cleaned up by
        // QTemporaryDir.
        QFile::remove(folder);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication without any GUI.
QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
