/*
 * Exercises the Utility helpers with Qt Test. Most checks come in pairs: a _data slot fills a
 * table of rows, and the matching slot fetches each row and compares one Utility call against it.
 * The tests cover size, duration and time-ago texts, number, fingerprint and ETag formatting,
 * user-agent strings, path and URL handling, size clamping, StopWatch, random files and a
 * deliberate crash. initTestCase runs first and fixes the default locale and application name,
 * which many expected strings depend on. Checks that need their own environment, or must crash,
 * run a second slot in a child process through TestUtils, and those child slots skip themselves
 * when run directly.
 */
#include "childprocess.h"
#include "testfiles.h"
#include "utility.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <climits>
#include <cstdint>
#include <limits>

#include <sys/resource.h>

using namespace TWC;

namespace {

// Binary units: each step multiplies by 1024, so MiB is 1,048,576 bytes. The size texts print KB,
// MB and so on, but the expected values are computed in these powers of 1024.
const qint64 KiB = 1024;
const qint64 MiB = 1024 * KiB;
const qint64 GiB = 1024 * MiB;
const qint64 TiB = 1024 * GiB;

// Durations in milliseconds, the unit the duration functions take; day is 86,400,000 ms.
const quint64 second = 1000;
const quint64 minute = 60 * second;
const quint64 hour = 60 * minute;
const quint64 day = 24 * hour;

// Prepends an sh shebang to the body, writes it through TestUtils::writeFile and makes it
// owner-executable, returning the written path.
QString writeScript(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = TestUtils::writeFile(dir, name, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started as a program, and every version row
    // would look like a missing binary.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// One compactFormatDouble row. Fields left out of a designated initializer keep these defaults, so
// rows that omit precision or unit test precision 0 and an empty unit.
struct CompactDoubleRow
{
    double value = 0.0;
    int precision = 0;
    QString unit {};
    QString expected {};
};

// One concatUrlPath row. A default, empty query means the result must carry no query at all, which
// testConcatUrlPath checks.
struct ConcatRow
{
    QUrl url {};
    QString path {};
    QUrlQuery query {};
    QString expected {};
};

} // namespace

// Registers the row structs so they can be held in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(CompactDoubleRow)
Q_DECLARE_METATYPE(ConcatRow)

class TestUtility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected texts use a comma for grouping and a period for decimals, so the default
        // locale is pinned to US English before any row runs.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The user-agent strings embed the application name and are expected to contain testapp.
        QCoreApplication::setApplicationName(QStringLiteral("testapp"));
    }

    // ---- texts ---------------------------------------------------------------------

    void testOctetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("999") << qint64(999) << "999 B";
        QTest::newRow("last byte value, grouped") << qint64(1023) << "1,023 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("1 KiB") << KiB << "1 KB";
        // Below 1 MiB the KB value is rounded to a whole number: 1536 / 1024 = 1.5 KB shows as 2
        // KB, and 2.5 KB rounds half up to 3.
        QTest::newRow("1.5 KiB rounds up") << KiB + 512 << "2 KB";
        QTest::newRow("2.5 KiB rounds half up") << 2 * KiB + 512 << "3 KB";
        QTest::newRow("9.5 KiB stays whole") << 9 * KiB + 512 << "10 KB";
        // 1,048,575 bytes is 1023.999 KB. It rounds to 1,024 KB instead of switching to MB, so the
        // unit is chosen from the unrounded value.
        QTest::newRow("one byte short of 1 MiB") << MiB - 1 << "1,024 KB";
        QTest::newRow("1 MiB") << MiB << "1 MB";
        // From 1 MiB on, values under 10 units keep one decimal: 1.5 MB and 9.5 MB print as such.
        QTest::newRow("1.5 MiB") << MiB + MiB / 2 << "1.5 MB";
        QTest::newRow("9.5 MiB") << 9 * MiB + MiB / 2 << "9.5 MB";
        // 9.95 MiB is 10,433,331.2 bytes. 10433331 lies just below it and rounds to 9.9, while
        // 10433332 lies just above and rounds to 10, which then prints without a decimal.
        QTest::newRow("just below 9.95 MiB") << qint64(10433331) << "9.9 MB";
        QTest::newRow("just above 9.95 MiB") << qint64(10433332) << "10 MB";
        QTest::newRow("10 MiB") << 10 * MiB << "10 MB";
        // At 10 units and above no decimal is kept, and halves round up: 10.5 MB becomes 11 MB.
        QTest::newRow("10.5 MiB rounds half up") << 10 * MiB + MiB / 2 << "11 MB";
        QTest::newRow("one byte short of 1 GiB") << GiB - 1 << "1,024 MB";
        QTest::newRow("5 GiB") << 5 * GiB << "5 GB";
        QTest::newRow("1 TiB") << TiB << "1 TB";
        QTest::newRow("1.5 TiB") << TiB + TiB / 2 << "1.5 TB";
        // TB is the largest unit, so 2000 TiB stays in TB and is grouped as 2,000.
        QTest::newRow("2000 TiB") << 2000 * TiB << "2,000 TB";
    }

    void testOctetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, expected);
        QCOMPARE(Utility::octetsToString(octets), expected);
    }

    void testDurationToDescriptiveString1_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("expected");

        // durationToDescriptiveString1 gives a single rounded unit: 400 ms shows as 0 seconds and
        // 500 ms as 1 second.
        QTest::newRow("zero") << quint64(0) << "0 second(s)";
        QTest::newRow("400 ms") << quint64(400) << "0 second(s)";
        QTest::newRow("500 ms rounds up") << quint64(500) << "1 second(s)";
        // 59,999 ms rounds to 60 seconds yet stays in seconds, so the unit is picked before
        // rounding.
        QTest::newRow("59.999 s") << minute - 1 << "60 second(s)";
        QTest::newRow("one minute") << minute << "1 minute(s)";
        // 90 s is 1.5 minutes and rounds half up to 2; 89 s is about 1.48 and stays 1. Likewise 90
        // min rounds to 2 hours.
        QTest::newRow("90 s") << 90 * second << "2 minute(s)";
        QTest::newRow("89 s") << 89 * second << "1 minute(s)";
        QTest::newRow("90 min") << 90 * minute << "2 hour(s)";
        QTest::newRow("one day") << day << "1 day(s)";
        // A month counts as 30 days and a year as 365: 364 days is about 12.13 months and shows as
        // 12.
        QTest::newRow("30 days") << 30 * day << "1 month(s)";
        QTest::newRow("364 days") << 364 * day << "12 month(s)";
        QTest::newRow("365 days") << 365 * day << "1 year(s)";
        QTest::newRow("1000 years") << 1000 * 365 * day << "1000 year(s)";
    }

    void testDurationToDescriptiveString1()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, expected);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), expected);
    }

    void testDurationToDescriptiveString2_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero") << quint64(0) << "0 second(s)";
        // durationToDescriptiveString2 shows up to two units. With a single unit it truncates, so
        // 59,999 ms gives 59 seconds.
        QTest::newRow("59.999 s truncates") << minute - 1 << "59 second(s)";
        QTest::newRow("one minute") << minute << "1 minute(s)";
        // The second unit is rounded: 61.5 s is 1 minute with a 1.5 s rest that rounds to 2, while
        // 61.4 s gives 1 second.
        QTest::newRow("61.5 s") << minute + 1500 << "1 minute(s) 2 second(s)";
        QTest::newRow("61.4 s") << minute + 1400 << "1 minute(s) 1 second(s)";
        // A second unit that rounds to 0 is left out, so 60.4 s gives just 1 minute.
        QTest::newRow("60.4 s rest rounds to 0") << minute + 400 << "1 minute(s)";
        QTest::newRow("one hour") << hour << "1 hour(s)";
        // The rest after an hour is rounded in minutes: 29.999 s rounds to 0 and is dropped, while
        // 30 s rounds to 1 minute.
        QTest::newRow("one hour 29.999 s") << hour + 30 * second - 1 << "1 hour(s)";
        QTest::newRow("one hour 30 s") << hour + 30 * second << "1 hour(s) 1 minute(s)";
        QTest::newRow("90 min") << 90 * minute << "1 hour(s) 30 minute(s)";
        QTest::newRow("exactly one day") << day << "1 day(s)";
        // Only two units are kept, so the minute and second after 1 day 1 hour are not shown.
        QTest::newRow("1 d 1 h 1 min 1 s") << day + hour + minute + second << "1 day(s) 1 hour(s)";
        // 45 days is 1 month of 30 days plus 15 days. 385 days is 1 year plus 20 days, and 20/30
        // of a month rounds to 1 month.
        QTest::newRow("45 days") << 45 * day << "1 month(s) 15 day(s)";
        QTest::newRow("385 days") << 385 * day << "1 year(s) 1 month(s)";
    }

    void testDurationToDescriptiveString2()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, expected);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), expected);
    }

    void testTimeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QString>("expected");

        // A fixed zone of its own, so the machine's zone plays no part.
        const QTimeZone zone(2 * 3600);
        // Noon is the reference, so every row up to 11 hours back stays on the same calendar date.
        const QDateTime noon(QDate(2024, 3, 5), QTime(12, 0, 0), zone);
        // Each row sets dt secondsAgo before noon and uses noon as the from time; a negative value
        // puts dt in the future.
        auto row = [&](const char *name, qint64 secondsAgo, const char *expected) {
            QTest::newRow(name) << noon.addSecs(-secondsAgo) << noon << QString::fromLatin1(expected);
        };
        row("one second in the future", -1, "in the future");
        row("same time", 0, "now");
        row("3 s", 3, "now");
        // Under 5 seconds reads as now. From 5 s on, seconds round to minutes with at least one:
        // 29 s still shows 1min, 90 s rounds to 2 and 150 s to 3.
        row("4 s", 4, "now");
        row("5 s", 5, "1min");
        row("10 s", 10, "1min");
        row("29 s", 29, "1min");
        row("30 s rounds to a minute", 30, "1min");
        row("45 s", 45, "1min");
        row("89 s", 89, "1min");
        row("90 s rounds up", 90, "2min");
        row("150 s", 150, "3min");
        // 3599 s rounds to 60min instead of 1h, so hours begin at 3600 s unrounded. Hours
        // themselves truncate: 7199 s still shows 1h.
        row("3599 s", 3599, "60min");
        row("one hour", 3600, "1h");
        row("7199 s", 7199, "1h");
        row("11 hours, same day", 11 * 3600, "11h");

        const QDateTime justAfterMidnight(QDate(2024, 3, 5), QTime(0, 1, 0), zone);
        const QDateTime lateYesterday(QDate(2024, 3, 4), QTime(23, 59, 0), zone);
        // Two minutes apart across midnight gives 1d: once the dates differ, days count by
        // calendar date, not by 24-hour spans.
        QTest::newRow("23:59 yesterday from 00:01") << lateYesterday << justAfterMidnight << "1d";
        QTest::newRow("three days") << noon.addDays(-3) << noon << "3d";
        QTest::newRow("a day in the future") << noon.addDays(1) << noon << "in the future";
    }

    void testTimeAgoInWords()
    {
        QFETCH(QDateTime, dt);
        QFETCH(QDateTime, from);
        QFETCH(QString, expected);
        QCOMPARE(Utility::timeAgoInWords(dt, from), expected);
    }

    void testTimeAgoInWordsFromNow()
    {
        // The overload without a from time is checked against the current UTC time, so each
        // expectation must hold at any time of day.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(Utility::timeAgoInWords(now.addDays(-2)), QStringLiteral("2d"));
        QCOMPARE(Utility::timeAgoInWords(now.addSecs(3600)), QStringLiteral("in the future"));
        // Days count by calendar date: shortly after midnight two hours ago was yesterday.
        const QDateTime twoHoursAgo = now.addSecs(-2 * 3600 - 60);
        // The expected text is chosen at run time because two hours and a minute ago may already
        // fall on yesterday's date.
        QCOMPARE(Utility::timeAgoInWords(twoHoursAgo),
            twoHoursAgo.date() == now.date() ? QStringLiteral("2h") : QStringLiteral("1d"));
    }

    void testCompactFormatDouble_data()
    {
        QTest::addColumn<CompactDoubleRow>("row");

        QTest::newRow("1.5 MB") << CompactDoubleRow{.value = 1.5, .precision = 2, .unit = "MB", .expected = "1.5 MB"};
        // Trailing zeros after the decimal point are dropped: 2.00 prints as 2 and 1.10 as 1.1.
        // Zeros in the integer part stay, as the 10 s row shows.
        QTest::newRow("2.0 without unit") << CompactDoubleRow{.value = 2.0, .precision = 2, .expected = "2"};
        QTest::newRow("10 s keeps its zero")
            << CompactDoubleRow{.value = 10.0, .precision = 1, .unit = "s", .expected = "10 s"};
        // Precision takes its default of 0 here, so no decimals are printed.
        QTest::newRow("100 without decimals") << CompactDoubleRow{.value = 100.0, .expected = "100"};
        QTest::newRow("1000 without decimals")
            << CompactDoubleRow{.value = 1000.0, .unit = "KB", .expected = "1,000 KB"};
        QTest::newRow("1.10") << CompactDoubleRow{.value = 1.1, .precision = 2, .expected = "1.1"};
        QTest::newRow("grouped with decimals")
            << CompactDoubleRow{.value = 1234.5, .precision = 2, .expected = "1,234.5"};
        // Value takes its default of 0.0, and the unit follows after a blank.
        QTest::newRow("zero") << CompactDoubleRow{.precision = 3, .unit = "B", .expected = "0 B"};
    }

    void testCompactFormatDouble()
    {
        // The function follows the system locale; the test environment sets an English one.
        if (QLocale::system().decimalPoint() != QLatin1String(".") || QLocale::system().groupSeparator() != QLatin1String(",")) {
            QSKIP("needs an English system locale (LC_ALL=en_US.UTF-8)");
        }
        QFETCH(CompactDoubleRow, row);
        QCOMPARE(Utility::compactFormatDouble(row.value, row.precision, row.unit), row.expected);
    }

    void testFormatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("blanks");
        QTest::addColumn<QString>("colons");

        // Hex digits are grouped in pairs, joined by blanks or, when the flag is true, by colons.
        QTest::newRow("three pairs") << QByteArray("a1b2c3") << "a1 b2 c3" << "a1:b2:c3";
        QTest::newRow("one pair") << QByteArray("ff") << "ff" << "ff";
        // A trailing unpaired digit is dropped, so a single digit yields an empty string.
        QTest::newRow("odd length drops the last digit") << QByteArray("a1b") << "a1" << "a1";
        QTest::newRow("single digit") << QByteArray("a") << "" << "";
        QTest::newRow("empty") << QByteArray() << "" << "";
    }

    void testFormatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, blanks);
        QFETCH(QString, colons);
        QCOMPARE(Utility::formatFingerprint(hex, false), blanks);
        QCOMPARE(Utility::formatFingerprint(hex, true), colons);
    }

    void testNormalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("expected");

        // normalizeEtag trims surrounding whitespace and drops a W/ prefix. It removes enclosing
        // quotes only when both ends have one, and removes a -gzip suffix inside or outside the
        // quotes.
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A lone quote is kept as it is, while a pair of quotes leaves nothing.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray();
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("gzip inside quotes") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("gzip unquoted") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("gzip after quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("quote only at the start") << QByteArray("\"abc") << QByteArray("\"abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak with gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("blanks around") << QByteArray(" \"abc\"\n") << QByteArray("abc");
        // -gzip is removed only as a suffix, never from the middle.
        QTest::newRow("gzip in the middle stays") << QByteArray("\"ab-gzipc\"") << QByteArray("ab-gzipc");
    }

    void testNormalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::normalizeEtag(etag), expected);
    }

    void testEscape()
    {
        // <, >, " and & become entities, while the apostrophe is left as it is.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">Tom & Jerry's</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;"));
    }

    // ---- identification ------------------------------------------------------------

    void testUserAgentString()
    {
        // Built from the QSysInfo values of the running machine and the version macro, so the
        // comparison holds on any host.
        const QByteArray expected = QStringLiteral("Mozilla/5.0 (Linux) sondel/%1 (testapp, %2-%3 ClientArchitecture: %4 OsArchitecture: %5)")
                                        .arg(QStringLiteral(TWC_VERSION_STRING), QSysInfo::productType(),
                                            QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
                                            QSysInfo::currentCpuArchitecture())
                                        .toLatin1();
        QCOMPARE(Utility::userAgentString(), expected);
        QVERIFY(Utility::userAgentString().contains(" sondel/33.0.7stable (build 42945) (testapp, "));

        // The friendly string starts with the machine's host name and embeds the application name
        // set in initTestCase.
        QCOMPARE(Utility::friendlyUserAgentString(),
            QStringLiteral("%1 (testapp Desktop Client - Linux)").arg(QSysInfo::machineHostName()).toUtf8());
    }

    void testVersionOfInstalledBinary_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("expected");

        // The script echoes its first argument, which the expected text shows to be --version.
        // Only the first line of standard output comes back, without its newline.
        QTest::newRow("first line of several") << QByteArray("echo \"tool $1 1.2.3\"\necho second line\n")
                                               << QByteArray("tool --version 1.2.3");
        QTest::newRow("no newline at all") << QByteArray("printf 'v9'\n") << QByteArray("v9");
        // When the output begins with a newline, the first line would be empty, so the whole
        // output is returned unchanged.
        QTest::newRow("leading newline keeps everything") << QByteArray("printf '\\nv2\\nmore\\n'\n")
                                                          << QByteArray("\nv2\nmore\n");
        // Standard error is not captured. A program that prints nothing gives an empty result
        // whatever its exit code.
        QTest::newRow("stderr is not read") << QByteArray("echo oops >&2\n") << QByteArray();
        QTest::newRow("silent") << QByteArray("exit 3\n") << QByteArray();
    }

    void testVersionOfInstalledBinary()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, expected);
        // Each row gets its own temporary directory, which is removed when dir goes out of scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = writeScript(dir.path(), QStringLiteral("client"), script);
        QCOMPARE(Utility::versionOfInstalledBinary(program), expected);
    }

    void testVersionOfMissingBinary()
    {
        QTemporaryDir dir;
        // A program that cannot be started also gives an empty result rather than an error.
        QVERIFY(Utility::versionOfInstalledBinary(dir.filePath(QStringLiteral("missing"))).isEmpty());
    }

    // ---- file system and time ------------------------------------------------------

    void testFreeDiskSpace()
    {
        QTemporaryDir dir;
        // An existing directory reports zero or more free bytes. A path whose parent is missing
        // reports -1.
        QVERIFY(Utility::freeDiskSpace(dir.path()) >= 0);
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("missing/below"))), qint64(-1));
    }

    void testFileNamesEqual()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = TestUtils::writeFile(dir.path(), QStringLiteral("sub/a.txt"), "a");
        const QString other = TestUtils::writeFile(dir.path(), QStringLiteral("b.txt"), "b");
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        // fileNamesEqual resolves the symlink, so the link and its target compare equal in either
        // order.
        QVERIFY(QFile::link(file, link));
        const QString missing = dir.filePath(QStringLiteral("missing.txt"));

        QVERIFY(Utility::fileNamesEqual(file, file));
        QVERIFY(Utility::fileNamesEqual(link, file));
        QVERIFY(Utility::fileNamesEqual(file, link));
        // Dot and dot-dot segments are resolved before comparing.
        QVERIFY(Utility::fileNamesEqual(dir.filePath(QStringLiteral("sub/../sub/./a.txt")), file));
        QVERIFY(!Utility::fileNamesEqual(file, other));
        QVERIFY(!Utility::fileNamesEqual(missing, file));
        QVERIFY(!Utility::fileNamesEqual(file, missing));
        // A name that does not exist never equals anything, not even itself.
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
    }

    void testFsCasePreservingFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("unset");
        QTest::addColumn<bool>("expected");

        // Per these rows, a decimal number other than 0 means case preserving. A word, a hex
        // literal, an empty value and an unset variable all mean not.
        QTest::newRow("1") << "1" << false << true;
        QTest::newRow("7") << "7" << false << true;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("a word") << "yes" << false << false;
        QTest::newRow("hexadecimal is no decimal number") << "0x1" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("unset") << QString() << true << false;
    }

    void testFsCasePreservingFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, unset);
        QFETCH(bool, expected);
        // QFETCH data lives only in the parent process, so the expected result reaches the child
        // through its environment.
        QMap<QString, QString> env { { QStringLiteral("TWC_EXPECT_CASE_PRESERVING"), expected ? "1" : "0" } };
        QStringList toUnset;
        // The unset row removes the variable from the child's environment, so a value present in
        // the parent cannot leak into that row.
        if (unset) {
            toUnset << QStringLiteral("TALLOWIN_TEST_CASE_PRESERVING");
        } else {
            env.insert(QStringLiteral("TALLOWIN_TEST_CASE_PRESERVING"), value);
        }
        // Each row gets a fresh process, so the variable is read under the environment built here
        // rather than any state this process already holds.
        QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("childCheckCasePreserving"), env, toUnset));
    }

    // Runs in a child process started by testFsCasePreservingFromEnvironment.
    void childCheckCasePreserving()
    {
        // Run directly in the normal slot list, this slot would see the parent's environment, so
        // it only runs as a child.
        if (!TestUtils::inChildProcess()) {
            QSKIP("runs in a child process");
        }
        const bool expected = qgetenv("TWC_EXPECT_CASE_PRESERVING") == "1";
        QCOMPARE(Utility::fsCasePreserving(), expected);
        // The exposed override must agree with what fsCasePreserving returns.
        QCOMPARE(Utility::fsCasePreserving_override, expected);

        // Two files whose names differ only in case count as one on a case-preserving system.
        QTemporaryDir dir;
        // Two names that differ only in case. Both files are written, so fileNamesEqual must
        // decide from the case rule and not from existence alone.
        const QString lower = TestUtils::writeFile(dir.path(), QStringLiteral("x.txt"), "1");
        const QString upper = TestUtils::writeFile(dir.path(), QStringLiteral("X.TXT"), "2");
        QCOMPARE(Utility::fileNamesEqual(lower, upper), expected);
    }

    void testTimeTConversions()
    {
        // The result is in local time, its milliseconds are exactly seconds times 1000, and
        // converting back returns the same seconds.
        const QDateTime dt = Utility::qDateTimeFromTime_t(1700000000);
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
        QCOMPARE(dt.toMSecsSinceEpoch(), qint64(1700000000) * 1000);
        QCOMPARE(Utility::qDateTimeToTime_t(dt), qint64(1700000000));

        // Truncated towards zero on both sides of the epoch.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, QTimeZone::utc())), qint64(1));
        // 1999 ms gives 1 and -1500 ms gives -1, not -2.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc())), qint64(-1));
        // Times before the epoch convert as well.
        QCOMPARE(Utility::qDateTimeFromTime_t(-86400).toMSecsSinceEpoch(), qint64(-86400000));
    }

    void testTimeFromSecondsOutOfRange_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("valid");
        // 253402300799 is the largest second tested as valid. The rows around qint64 max / 1000
        // are the first values whose milliseconds would overflow 64 bits.
        QTest::newRow("end of year 9999") << qint64(253402300799) << true;
        QTest::newRow("one past the milliseconds") << std::numeric_limits<qint64>::max() / 1000 + 1 << false;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << false;
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << false;
        QTest::newRow("one below the milliseconds") << std::numeric_limits<qint64>::min() / 1000 - 1 << false;
    }

    // A time beyond the milliseconds of 64 bits is no time, never one wrapped around.
    void testTimeFromSecondsOutOfRange()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, valid);
        const QDateTime dt = Utility::qDateTimeFromTime_t(seconds);
        QCOMPARE(dt.isValid(), valid);
        if (valid) {
            // Valid results round-trip exactly to the seconds given.
            QCOMPARE(dt.toMSecsSinceEpoch() / 1000, seconds);
        }
    }

    void testPathOutsideTheSyncRoot_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        // Not below the root: the full path comes back unchanged, as for any path outside it.
        QTest::newRow("up and into a sibling") << "/A/../B/x" << "/A" << "/A/../B/x";
        QTest::newRow("up to the root's parent") << "/A/.." << "/A" << "/A/..";
        QTest::newRow("up twice after one down") << "/A/c/../../B" << "/A" << "/A/c/../../B";
        QTest::newRow("above the server root") << "/../etc/x" << "/" << "/../etc/x";
        // A relative path is not below the absolute root, so it comes back unchanged.
        QTest::newRow("without leading slash") << "A/../B/x" << "/A" << "A/../B/x";
        // Staying inside is still below the root.
        QTest::newRow("down and up inside") << "/A/c/../d" << "/A" << "c/../d";
        QTest::newRow("dot segment") << "/A/./d" << "/A" << "./d";
        // A name that only begins with two dots is an ordinary name, not a step up.
        QTest::newRow("name with dots") << "/A/..d/x" << "/A" << "..d/x";
    }

    void testPathOutsideTheSyncRoot()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, root), expected);
    }

    void testConvertSize_data()
    {
        QTest::addColumn<quint64>("input");
        QTest::addColumn<uint>("asUint");
        QTest::addColumn<int>("asInt");

        // Both conversions clamp instead of wrapping: anything above UINT_MAX becomes UINT_MAX,
        // and anything above INT_MAX becomes INT_MAX.
        QTest::newRow("zero") << quint64(0) << 0u << 0;
        QTest::newRow("int max") << quint64(2147483647) << 2147483647u << 2147483647;
        QTest::newRow("int max + 1") << quint64(2147483648u) << 2147483648u << 2147483647;
        QTest::newRow("uint max") << quint64(4294967295u) << 4294967295u << 2147483647;
        QTest::newRow("uint max + 1") << quint64(4294967296ull) << 4294967295u << 2147483647;
        QTest::newRow("size max") << quint64(SIZE_MAX) << 4294967295u << 2147483647;
    }

    void testConvertSize()
    {
        QFETCH(quint64, input);
        QFETCH(uint, asUint);
        QFETCH(int, asInt);

        // The conversions take the size_t by reference and write the clamped value back. So value
        // is compared after each call and reset from input before the second call.
        size_t value = input;
        QCOMPARE(Utility::convertSizeToUint(value), asUint);
        QCOMPARE(quint64(value), quint64(asUint));

        value = input;
        QCOMPARE(Utility::convertSizeToInt(value), asInt);
        QCOMPARE(quint64(value), quint64(asInt));
    }

    void testSortFilenames()
    {
        QStringList names { QStringLiteral("file10.txt"), QStringLiteral("File2.txt"), QStringLiteral("b"),
            QStringLiteral("file1.txt"), QStringLiteral("A"), QStringLiteral("file100.txt"), QStringLiteral("a2"),
            QStringLiteral("B10") };
        // The expected order is case-insensitive and compares digit runs as numbers: file1, File2,
        // file10, file100, with B10 after b.
        Utility::sortFilenames(names);
        const QStringList expected { QStringLiteral("A"), QStringLiteral("a2"), QStringLiteral("b"),
            QStringLiteral("B10"), QStringLiteral("file1.txt"), QStringLiteral("File2.txt"),
            QStringLiteral("file10.txt"), QStringLiteral("file100.txt") };
        QCOMPARE(names, expected);
    }

    void testConcatUrlPath_data()
    {
        QTest::addColumn<ConcatRow>("row");

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

        // Exactly one slash joins url and path, whichever side already has one.
        QTest::newRow("slash added") << ConcatRow{.url = QUrl("https://h.example/base"), .path = "remote.php/dav",
            .expected = "https://h.example/base/remote.php/dav"};
        QTest::newRow("double slash avoided")
            << ConcatRow{.url = QUrl("https://h.example/base/"), .path = "/x", .expected = "https://h.example/base/x"};
        QTest::newRow("slash on the url only")
            << ConcatRow{.url = QUrl("https://h.example/base/"), .path = "x", .expected = "https://h.example/base/x"};
        QTest::newRow("slash on the path only")
            << ConcatRow{.url = QUrl("https://h.example/base"), .path = "/x", .expected = "https://h.example/base/x"};
        // An empty path leaves the url's path as it is.
        QTest::newRow("empty path leaves the url")
            << ConcatRow{.url = QUrl("https://h.example/base"), .path = "", .expected = "https://h.example/base"};
        QTest::newRow("url without path")
            << ConcatRow{.url = QUrl("https://h.example"), .path = "x", .expected = "https://h.example/x"};
        QTest::newRow("query set") << ConcatRow{.url = QUrl("https://h.example/base"), .path = "x", .query = query,
            .expected = "https://h.example/base/x?format=json"};
        // A given query replaces the url's old query, and an empty one removes it.
        QTest::newRow("old query replaced") << ConcatRow{.url = QUrl("https://h.example/base?old=1"), .path = "x",
            .query = query, .expected = "https://h.example/base/x?format=json"};
        QTest::newRow("old query removed") << ConcatRow{.url = QUrl("https://h.example/base?old=1"), .path = "x",
            .expected = "https://h.example/base/x"};
        // The path is taken as decoded text: blanks and percent signs are encoded, while the url's
        // existing encoding is kept.
        QTest::newRow("encoded characters survive") << ConcatRow{.url = QUrl("https://h.example/a%20b"),
            .path = "c d/100%", .expected = "https://h.example/a%20b/c%20d/100%25"};
        // A question mark in the path is encoded, not taken as the start of a query.
        QTest::newRow("question mark is part of the path") << ConcatRow{.url = QUrl("https://h.example/base"),
            .path = "what?.txt", .expected = "https://h.example/base/what%3F.txt"};
    }

    void testConcatUrlPath()
    {
        QFETCH(ConcatRow, row);
        const QUrl result = Utility::concatUrlPath(row.url, row.path, row.query);
        QCOMPARE(result.toString(QUrl::FullyEncoded), row.expected);
        // Whether a query is present at all must match whether the row supplies one.
        QCOMPARE(result.hasQuery(), !row.query.isEmpty());
    }

    // ---- miscellaneous -------------------------------------------------------------

    void testStopWatch()
    {
        Utility::StopWatch watch;
        // Before any start, an unknown lap has duration 0 and an invalid time.
        QCOMPARE(watch.durationOfLap(QStringLiteral("never")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("never")).isValid());

        const QDateTime before = QDateTime::currentDateTimeUtc();
        watch.start();
        QVERIFY(watch.startTime() >= before);
        // The start time is recorded in UTC.
        QCOMPARE(watch.startTime().timeSpec(), Qt::UTC);

        QTest::qSleep(20);
        // addLapTime returns milliseconds since start and stores the lap; the lap's time is the
        // start plus that duration.
        const quint64 first = watch.addLapTime(QStringLiteral("lap"));
        QVERIFY(first >= 20);
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), first);
        QCOMPARE(watch.timeOfLap(QStringLiteral("lap")), watch.startTime().addMSecs(qint64(first)));

        // The same name again replaces the first lap.
        QTest::qSleep(5);
        const quint64 second = watch.addLapTime(QStringLiteral("lap"));
        QVERIFY(second >= first + 5);
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), second);

        // The copy is taken before stop and kept apart: the end lap that stop records appears only
        // in the original.
        const Utility::StopWatch copy = watch;
        // stop returns the total elapsed time and records a _STOPWATCH_END lap no later than that
        // total.
        const quint64 total = watch.stop();
        QVERIFY(total >= second);
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) >= second);
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) <= total);
        QCOMPARE(copy.durationOfLap(QStringLiteral("lap")), second);
        QCOMPARE(copy.durationOfLap(QStringLiteral("_STOPWATCH_END")), quint64(0));

        // A stopped watch keeps its laps; the next lap starts it anew.
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), second);
        const QDateTime firstStart = watch.startTime();
        QTest::qSleep(2);
        // Measured from the new start: never longer than the time since just before it, however
        // slow the machine (a watch that went on counting would include the 27 ms above).
        const QDateTime beforeRestart = QDateTime::currentDateTimeUtc();
        const quint64 again = watch.addLapTime(QStringLiteral("again"));
        QVERIFY(again <= quint64(beforeRestart.msecsTo(QDateTime::currentDateTimeUtc())) + 1);
        // After a stop, adding a lap restarts the watch from the current time.
        QVERIFY(watch.startTime() > firstStart);
        QVERIFY(watch.startTime() >= beforeRestart);

        // reset clears every lap and sets the start time back to the epoch.
        watch.reset();
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("lap")).isValid());
    }

    void testStopWatchStopWithoutStart()
    {
        Utility::StopWatch watch;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // Stopping a watch that was never started starts it first, so the total is almost zero.
        const quint64 total = watch.stop();
        // Started by the stop itself: no longer than the call took.
        QVERIFY(total <= quint64(before.msecsTo(QDateTime::currentDateTimeUtc())) + 1);
        QVERIFY(watch.startTime().isValid());
        QVERIFY(watch.startTime() >= before);
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) <= total);
    }

    void testWriteRandomFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random.bin"));
        // Writes exactly the requested number of bytes, each below 128.
        QVERIFY(Utility::writeRandomFile(path, 5000));
        const QByteArray data = TestUtils::readFile(path);
        QCOMPARE(data.size(), 5000);
        for (const char c : data) {
            QVERIFY(static_cast<unsigned char>(c) < 128);
        }

        // Written again: truncated, not appended.
        QVERIFY(Utility::writeRandomFile(path, 10));
        // A second write to the same path truncates the file rather than appending to it.
        QCOMPARE(QFileInfo(path).size(), qint64(10));

        // With -1 the function picks the size itself, and it stays under 100 KiB here.
        QVERIFY(Utility::writeRandomFile(path, -1));
        QVERIFY(QFileInfo(path).size() < 102400);

        // Fails when the target directory does not exist.
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("missing/random.bin")), 10));
    }

    void testRand()
    {
        for (int i = 0; i < 1000; ++i) {
            const int r = Utility::rand();
            // Every value returned must lie in [0, INT_MAX).
            QVERIFY(r >= 0 && r < INT_MAX);
        }
    }

    void testCrash()
    {
        // In the sanitizer build the fault must stay a fault, not become a report and an exit code.
        auto sanitizerOptions = qEnvironmentVariable("ASAN_OPTIONS");
        // Appends handle_segv=0 to any existing sanitizer options, adding a colon separator only
        // when some are already set.
        sanitizerOptions += QLatin1String(sanitizerOptions.isEmpty() ? "handle_segv=0" : ":handle_segv=0");
        // QTEST_DISABLE_STACK_DUMP keeps Qt Test from printing a stack dump on the crash. The
        // child's output is shown if it did not crash.
        const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("childCrash"),
            { { QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1") },
                { QStringLiteral("ASAN_OPTIONS"), sanitizerOptions } });
        QVERIFY2(result.crashed, result.output.constData());
    }

    // Runs in a child process started by testCrash.
    void childCrash()
    {
        if (!TestUtils::inChildProcess()) {
            QSKIP("runs in a child process");
        }
        // No core file for a crash made on purpose.
        struct rlimit noCore = { 0, 0 };
        // Soft and hard core-size limits of 0 mean the kernel writes no core file for this
        // process.
        setrlimit(RLIMIT_CORE, &noCore);
        // Must end the process abnormally, which is what the parent reports as crashed.
        Utility::crash();
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which the application name set in initTestCase
// relies on.
QTEST_GUILESS_MAIN(TestUtility)
#include "test_utility.moc"
