/*
 * Gathers helpers used across the client: readable sizes, durations and ages, etag and path
 * normalisation, conflict-file naming and parsing, user-agent strings, disk and process queries,
 * and a lap-timing StopWatch. Duration texts come from one table of units ordered largest first,
 * which durationUnitIndex walks and both duration formatters share. Case sensitivity of name
 * comparisons is settled once, at static initialisation, from an environment variable or the
 * platform. Conflict names are built by inserting a tag before the last extension; isConflictFile
 * and conflictFileBaseNameFromPattern recognise and strip the same tag texts.
 */
#include "utility.h"

#include "version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sys/statvfs.h>

namespace TWC {

// QtInfoMsg is the lowest level enabled by default, so debug output of this category stays off
// until logging rules turn it on.
Q_LOGGING_CATEGORY(lcUtility, "vantory.sync.utility", QtInfoMsg)

namespace Utility {

namespace {

    // A non-empty TALLOWIN_TEST_CASE_PRESERVING wins over the platform: "0" makes even a Mac
    // case-sensitive, and "1" makes Linux case-insensitive. When it is unset or empty, only
    // Windows and Mac count as case preserving.
    bool computeFsCasePreservingOverride()
    {
        const QByteArray env = qgetenv("TALLOWIN_TEST_CASE_PRESERVING");
        if (!env.isEmpty()) {
            // Anything that is not a number counts as 0.
            return env.toInt() != 0;
        }
        return isWindows() || isMac();
    }

    // Rounds to the nearest integer, halves upwards.
    qint64 roundHalfUp(double value)
    {
        // floor(x + 0.5): 2.5 gives 3, and -2.5 gives -2.
        return static_cast<qint64>(std::floor(value + 0.5));
    }

    struct DurationUnit
    {
        const char *text;
        quint64 msecs;

        QString description(quint64 count) const
        {
            // The count picks the translated plural form and fills %n; it is narrowed to int for
            // translate().
            return QCoreApplication::translate("Utility", text, nullptr, static_cast<int>(count));
        }
    };

    // Largest first; the empty entry ends the table.
    const DurationUnit durationUnits[] = {
        { QT_TRANSLATE_N_NOOP("Utility", "%n year(s)"), 365 * 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_N_NOOP("Utility", "%n month(s)"), 30 * 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_N_NOOP("Utility", "%n day(s)"), 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_N_NOOP("Utility", "%n hour(s)"), 3600 * 1000ULL },
        { QT_TRANSLATE_N_NOOP("Utility", "%n minute(s)"), 60 * 1000ULL },
        { QT_TRANSLATE_N_NOOP("Utility", "%n second(s)"), 1000ULL },
        { nullptr, 0 },
    };

    // Index of the first unit that fits into msecs; seconds when none does.
    int durationUnitIndex(quint64 msecs)
    {
        // The loop never passes the seconds entry, because the entry after it has no text.
        // Example: for 90000 ms, years through hours are each larger, so it stops at minutes; 500
        // ms runs through to seconds.
        int i = 0;
        while (durationUnits[i + 1].text && durationUnits[i].msecs > msecs) {
            ++i;
        }
        return i;
    }

    // Lap name that stop() records; a caller's lap under this name is overwritten by stop().
    const QString stopWatchEndLap = QStringLiteral("_STOPWATCH_END");

    bool isForbiddenInFileName(char32_t c)
    {
        // The nine characters reserved in Windows file names, then Unicode control (Cc) and format
        // (Cf) characters such as a tab or a zero-width joiner.
        switch (c) {
        case U'/':
        case U'?':
        case U'<':
        case U'>':
        case U'\\':
        case U':':
        case U'*':
        case U'|':
        case U'"':
            return true;
        default:
            break;
        }
        const auto category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    }

    // The conflict tags are inserted before the last extension of the last path component,
    // or at the end when that component has none (".bashrc" counts as having none).
    qsizetype conflictTagPosition(const QString &path)
    {
        // Only a dot after the first character of the last component counts. "dir/file.txt" gives
        // 8, while in "dir.d/file" the dot lies before the slash and the tag goes at the end.
        const auto dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot > path.lastIndexOf(QLatin1Char('/')) + 1) {
            return dot;
        }
        return path.size();
    }

    QStringView lastPathComponent(const QString &path)
    {
        // With no slash, lastIndexOf gives -1, so the whole path is returned.
        return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

} // namespace

// Read once during static initialisation, so the environment variable must be set before the
// program starts; later changes are not seen.
bool fsCasePreserving_override = computeFsCasePreservingOverride();

// Units are powers of 1024 under the labels B, KB, MB, GB and TB. Bytes and kilobytes are always
// rounded to a whole number. The larger units are rounded too once the value exceeds 9.95; below
// that they print with two significant digits.
QString octetsToString(qint64 octets)
{
    static const qint64 kb = 1024;
    static const qint64 mb = 1024 * kb;
    static const qint64 gb = 1024 * mb;
    static const qint64 tb = 1024 * gb;

    QString text;
    qint64 divisor = 1;
    bool alwaysRound = true;
    if (octets >= tb) {
        text = QCoreApplication::translate("Utility", "%L1 TB");
        divisor = tb;
        alwaysRound = false;
    } else if (octets >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        divisor = gb;
        alwaysRound = false;
    } else if (octets >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        divisor = mb;
        alwaysRound = false;
    } else if (octets >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        divisor = kb;
    } else {
        text = QCoreApplication::translate("Utility", "%L1 B");
    }

    // Examples: 1536 B is 1.5 KB and rounds to "2 KB"; 1572864 B gives "1.5 MB"; exactly 1 MB
    // prints "1 MB" because 'g' drops the zero; 10.4 MB rounds to "10 MB".
    const double value = static_cast<double>(octets) / static_cast<double>(divisor);
    if (alwaysRound || value > 9.95) {
        return text.arg(roundHalfUp(value));
    }
    // Small values of the large units keep one decimal ("1.5 MB").
    return text.arg(value, 0, 'g', 2);
}

QString durationToDescriptiveString1(quint64 msecs)
{
    // One unit only, rounded: 90000 ms is 1.5 minutes and gives "2 minute(s)"; 0 ms gives "0
    // second(s)".
    const auto &unit = durationUnits[durationUnitIndex(msecs)];
    const auto count = roundHalfUp(static_cast<double>(msecs) / static_cast<double>(unit.msecs));
    return unit.description(static_cast<quint64>(count));
}

QString durationToDescriptiveString2(quint64 msecs)
{
    // Takes the whole count of the chosen unit, then the rest rounded in the next smaller one.
    // Example: 5400000 ms gives "1 hour(s)" with 1800000 ms left over, which is "30 minute(s)".
    const int index = durationUnitIndex(msecs);
    const auto &unit = durationUnits[index];
    const QString first = unit.description(msecs / unit.msecs);

    // index is at most 5, so index + 1 stays inside the table. For seconds it lands on the end
    // entry and the seconds alone are returned, so 1999 ms gives "1 second(s)".
    const auto &next = durationUnits[index + 1];
    if (!next.text) {
        return first;
    }
    const auto rest = roundHalfUp(static_cast<double>(msecs % unit.msecs) / static_cast<double>(next.msecs));
    // A rest that rounds to zero is left out: 3600500 ms gives just "1 hour(s)".
    if (rest == 0) {
        return first;
    }
    return QCoreApplication::translate("Utility", "%1 %2").arg(first, next.description(static_cast<quint64>(rest)));
}

QString timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    // An invalid from means the current time, in UTC.
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    // daysTo counts midnights crossed, not 24-hour spans, so 23:59 to 00:01 on the next day
    // already gives "1d".
    const auto days = dt.daysTo(now);
    if (days > 0) {
        return QCoreApplication::translate("QObject", "%nd", "delay in days after an activity", static_cast<int>(days));
    }

    const auto secs = dt.secsTo(now);
    // Reached for any dt later than now, since a negative day count skips the check above.
    if (secs < 0) {
        return QCoreApplication::translate("QObject", "in the future");
    }

    // Hours are truncated: 7199 s gives "1h".
    const auto hours = secs / 3600;
    if (hours > 0) {
        return QCoreApplication::translate("QObject", "%nh", "delay in hours after an activity", static_cast<int>(hours));
    }

    // Minutes are rounded: 90 s gives "2min", 29 s rounds to 0 and falls through to "1min", and 4
    // s or less gives "now".
    const auto minutes = roundHalfUp(static_cast<double>(secs) / 60.0);
    if (minutes != 0) {
        return QCoreApplication::translate("QObject", "%nmin", "delay in minutes after an activity", static_cast<int>(minutes));
    }
    if (secs > 4) {
        return QCoreApplication::translate("QObject", "1min", "one minute after activity date and time");
    }
    return QCoreApplication::translate("QObject", "now");
}

QString compactFormatDouble(double value, int precision, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    // Trailing zeros are trimmed only when the text has a decimal point, so "100" keeps its zeros.
    // With precision 2, 2.5 gives "2.50" and then "2.5", and 3 gives "3.00" and then "3".
    QString text = locale.toString(value, 'f', precision);
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(decimalPoint)) {
            text.chop(decimalPoint.size());
        }
    }
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

QString formatFingerprint(const QByteArray &hex, bool colonSeparated)
{
    QByteArray pairs;
    pairs.reserve(hex.size() / 2 * 3);
    // Walks complete pairs only, so an odd last digit is dropped: "a1b2c" gives "a1 b2", or
    // "a1:b2" with colonSeparated. Empty input gives an empty string.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        pairs.append(hex.mid(i, 2));
        pairs.append(' ');
    }
    if (!pairs.isEmpty()) {
        pairs.chop(1);
    }
    QString fingerprint = QString::fromLatin1(pairs);
    if (colonSeparated) {
        fingerprint.replace(QLatin1Char(' '), QLatin1Char(':'));
    }
    return fingerprint;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QString fileNameForGuiUse(const QString &name)
{
    return name;
}

QByteArray normalizeEtag(QByteArray etag)
{
    // One form for every place that reads a tag (headers, listings, the ETag job), so that
    // an unchanged entry never shows two tags: a server marks a tag weak for a while after a
    // change, compression modules append "-gzip", and XML bodies may wrap the value in blanks.
    etag = etag.trimmed();
    // Worked through: ` W/"abc-gzip" ` is trimmed and loses W/. It then loses -gzip before the
    // closing quote (5 bytes from size - 6), then the quotes, leaving abc. A lone quote is kept,
    // because stripping needs two characters.
    if (etag.startsWith("W/")) {
        etag.remove(0, 2);
    }
    if (etag.endsWith("-gzip\"")) {
        etag.remove(etag.size() - 6, 5);
    } else if (etag.endsWith("-gzip")) {
        etag.chop(5);
    }
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    return etag;
}

QByteArray userAgentString()
{
    // Every request carries it, and the system facts behind it cost a uname() each: build it
    // once per thread and again only when the application renames itself.
    thread_local QString builtFor;
    // Because these are thread_local, every thread builds and keeps its own copy. toLatin1 turns
    // characters outside Latin-1 in the application name into '?'.
    thread_local QByteArray userAgent;
    const QString applicationName = QCoreApplication::applicationName();
    if (userAgent.isEmpty() || applicationName != builtFor) {
        userAgent = QStringLiteral("Mozilla/5.0 (%1) sondel/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
                        .arg(QStringLiteral("Linux"), QStringLiteral(TWC_VERSION_STRING), applicationName,
                            QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
                            QSysInfo::currentCpuArchitecture())
                        .toLatin1();
        builtFor = applicationName;
    }
    return userAgent;
}

QByteArray friendlyUserAgentString()
{
    // Unlike the user agent, this string is UTF-8, carries the host name and is built on every
    // call.
    return QStringLiteral("%1 (%2 Desktop Client - %3)")
        .arg(QSysInfo::machineHostName(), QCoreApplication::applicationName(), QStringLiteral("Linux"))
        .toUtf8();
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

// Runs command with --version and returns the first line of its standard output; an empty command
// means this program's own path from the arguments. Non-Linux builds, an empty program name, and a
// program that cannot start or prints nothing all give an empty result.
QByteArray versionOfInstalledBinary(const QString &command)
{
    QByteArray output;
    if (!isLinux()) {
        return output;
    }
    QString program = command;
    if (program.isEmpty()) {
        program = QCoreApplication::arguments().value(0);
    }
    if (program.isEmpty()) {
        return output;
    }
    QProcess process;
    process.start(program, { QStringLiteral("--version") });
    // Waits at most 30 seconds; output printed by then is read either way.
    process.waitForFinished(30000);
    output = process.readAllStandardOutput();
    const auto newline = output.indexOf('\n');
    // Only a newline after the first byte truncates, so output that begins with a newline is kept
    // whole.
    if (newline > 0) {
        output.truncate(newline);
    }
    return output;
}

qint64 freeDiskSpace(const QString &path)
{
    struct statvfs stat;
    if (statvfs(QFile::encodeName(path).constData(), &stat) == 0) {
        // f_bavail counts blocks open to unprivileged users, and f_frsize is the block size: 1000
        // blocks of 4096 bytes give 4096000. -1 means statvfs failed.
        return static_cast<qint64>(stat.f_bavail) * static_cast<qint64>(stat.f_frsize);
    }
    return -1;
}

bool fsCasePreserving()
{
    return fsCasePreserving_override;
}

bool fileNamesEqual(const QString &a, const QString &b)
{
    // canonicalPath resolves symlinks and is empty for a path that does not exist. So a missing a
    // is never equal to anything, and a missing b never equals an existing a.
    const QString canonicalA = QDir(a).canonicalPath();
    const QString canonicalB = QDir(b).canonicalPath();
    if (canonicalA.isEmpty()) {
        return false;
    }
    return canonicalA.compare(canonicalB, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

QDateTime qDateTimeFromTime_t(qint64 seconds)
{
    // Times come from the server and the journal; one beyond the range of milliseconds in
    // 64 bits is no time at all rather than a wrapped-around one.
    qint64 msecs = 0;
    // Example: 9223372036854775 s still fits in milliseconds; one more second overflows and gives
    // an invalid QDateTime.
    if (qMulOverflow(seconds, qint64(1000), &msecs)) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

QDateTime parseHttpDate(QString text)
{
    // Servers write the zone as "GMT", which the RFC 2822 reader of Qt 6.4 does not take.
    text.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

qint64 qDateTimeToTime_t(const QDateTime &dt)
{
    // Division truncates towards zero, so -1500 ms gives -1, not -2.
    return dt.toMSecsSinceEpoch() / 1000;
}

unsigned int convertSizeToUint(size_t &value)
{
    // value is a reference, so the caller's variable is clamped too: 5000000000 becomes 4294967295
    // on both sides.
    constexpr size_t max = 4294967295U;
    if (value > max) {
        value = max;
    }
    return static_cast<unsigned int>(value);
}

int convertSizeToInt(size_t &value)
{
    // Same clamping, at 2147483647, again written back into value.
    constexpr size_t max = 2147483647U;
    if (value > max) {
        value = max;
    }
    return static_cast<int>(value);
}

void sortFilenames(QStringList &names)
{
    // Numeric mode sorts "file2" before "file10", and case is ignored.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
}

QUrl concatUrlPath(const QUrl &url, const QString &path, const QUrlQuery &query)
{
    // Joins with exactly one slash at the seam: "/dav" + "files/x" and "/dav/" + "/files/x" both
    // give "/dav/files/x". An empty path keeps the URL's path, and the query is always replaced by
    // query.
    QString newPath = url.path(QUrl::FullyDecoded);
    if (!path.isEmpty()) {
        const bool urlHasSlash = newPath.endsWith(QLatin1Char('/'));
        const bool pathHasSlash = path.startsWith(QLatin1Char('/'));
        if (urlHasSlash && pathHasSlash) {
            newPath.chop(1);
        } else if (!urlHasSlash && !pathHasSlash) {
            newPath += QLatin1Char('/');
        }
        newPath += path;
    }

    QUrl result(url);
    result.setPath(newPath, QUrl::DecodedMode);
    result.setQuery(query);
    return result;
}

int rand()
{
    // Values run from 0 to 2147483646; the bound itself is excluded.
    return QRandomGenerator::global()->bounded(2147483647);
}

void sleep(int seconds)
{
    QThread::sleep(static_cast<unsigned long>(seconds));
}

void usleep(int microseconds)
{
    QThread::usleep(static_cast<unsigned long>(microseconds));
}

bool writeRandomFile(const QString &fileName, int size)
{
    // -1 asks for a random size below 102400. Characters are drawn from 0 to 127 and written as
    // UTF-8 text. The result is false only when the file cannot be opened.
    if (size == -1) {
        size = rand() % 102400;
    }
    QString text;
    text.reserve(size);
    for (int i = 0; i < size; ++i) {
        text.append(QChar(rand() % 128));
    }

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
    out.flush();
    file.close();
    return true;
}

// The null write is the point: the sanitizer build must let it fault like any other build.
__attribute__((no_sanitize("undefined"))) void crash()
{
    // volatile keeps the compiler from dropping the write through the null pointer.
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    // Only reached if the write did not fault.
    std::abort();
}

// ---- StopWatch -----------------------------------------------------------------------

void StopWatch::start()
{
    // Both clocks start together: laps are offsets read from _timer, and timeOfLap adds them to
    // _startTime.
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    // The end lap is stored before the timer is invalidated. A later addLapTime starts a new run
    // with a new _startTime but keeps the earlier laps.
    addLapTime(stopWatchEndLap);
    const auto duration = static_cast<quint64>(_timer.elapsed());
    _timer.invalidate();
    return duration;
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    // A lap taken on a stopped watch starts it, so that lap is near 0 ms. A repeated name
    // overwrites its earlier time.
    if (!_timer.isValid()) {
        start();
    }
    const auto elapsed = static_cast<quint64>(_timer.elapsed());
    _lapTimes[lapName] = elapsed;
    return elapsed;
}

void StopWatch::reset()
{
    _timer.invalidate();
    // The epoch, not a null QDateTime, marks a reset watch.
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

QDateTime StopWatch::startTime() const
{
    return _startTime;
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 msecs = durationOfLap(lapName);
    // A lap of 0 ms, such as one taken right at start, looks the same as a missing lap and gives a
    // null QDateTime.
    if (msecs == 0) {
        return QDateTime();
    }
    return _startTime.addMSecs(static_cast<qint64>(msecs));
}

quint64 StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

// ---- Conflict names and remote paths -------------------------------------------------

QString makeConflictFileName(const QString &path, const QDateTime &time, const QString &user)
{
    // Example: "dir/report.pdf" with user "u1 (x)" becomes "dir/report (conflicted copy u1 _x_
    // T).pdf", where T is the time in the pattern yyyy-MM-dd hhmmss. A user that is empty after
    // sanitizing leaves out the user part.
    QString tag = QStringLiteral(" (conflicted copy ");
    // Parentheses would end the tag early when the name is parsed again.
    QString userPart = sanitizeForFileName(user);
    userPart.replace(QLatin1Char('('), QLatin1Char('_')).replace(QLatin1Char(')'), QLatin1Char('_'));
    if (!userPart.isEmpty()) {
        tag += userPart + QLatin1Char(' ');
    }
    tag += time.toString(QStringLiteral("yyyy-MM-dd hhmmss")) + QLatin1Char(')');

    QString result = path;
    result.insert(conflictTagPosition(path), tag);
    return result;
}

QString makeCaseClashConflictFileName(const QString &path, const QDateTime &time)
{
    // Uses the same position rules as conflict copies: "Photo.JPG" becomes "Photo (case clash from
    // T).JPG".
    const QString tag = QStringLiteral(" (case clash from ") + time.toString(QStringLiteral("yyyy-MM-dd hhmmss"))
        + QLatin1Char(')');
    QString result = path;
    result.insert(conflictTagPosition(path), tag);
    return result;
}

bool isConflictFile(const QString &path)
{
    // Only the last path component is tested, so files inside a directory with a conflict name are
    // not conflict files themselves. Both the older "_conflict-" tag and the parenthesised ones
    // count.
    const QStringView name = lastPathComponent(path);
    if (name.contains(QLatin1String("_conflict-")) || name.contains(QLatin1String("(conflicted copy"))) {
        return true;
    }
    return isCaseClashConflictFile(path);
}

bool isCaseClashConflictFile(const QString &path)
{
    return lastPathComponent(path).contains(QLatin1String("(case clash from"));
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    // The later of the two tags wins. "a/report (conflicted copy u1 T).pdf" starts its tag at the
    // space before the parenthesis and ends it after the ')', giving "a/report.pdf".
    // "file_conflict-x.txt" ends its tag at the last dot, giving "file.txt".
    const qsizetype legacy = conflictName.lastIndexOf("_conflict-");
    qsizetype tagged = conflictName.lastIndexOf("(conflicted copy");
    if (tagged > 0 && conflictName.at(tagged - 1) == ' ') {
        --tagged;
    }

    const qsizetype tagStart = std::max(legacy, tagged);
    // A name with no tag, including a case-clash name, gives an empty array.
    if (tagStart == -1) {
        return QByteArray();
    }

    qsizetype tagEnd = conflictName.size();
    const qsizetype dot = conflictName.lastIndexOf('.');
    if (dot > tagStart) {
        tagEnd = dot;
    }
    // For the parenthesised tag, the closing ')' overrides the dot, so a dot inside the tag does
    // not cut it short.
    if (tagStart == tagged) {
        const qsizetype paren = conflictName.indexOf(')', tagStart);
        if (paren != -1) {
            tagEnd = paren + 1;
        }
    }
    return conflictName.left(tagStart) + conflictName.mid(tagEnd);
}

QString sanitizeForFileName(const QString &name)
{
    // Forbidden characters are dropped, not replaced: "a/b:c" gives "abc".
    QString result;
    result.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = name.at(i);
        // Whole code points, so that format characters outside the basic plane go too.
        if (c.isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            const QChar low = name.at(i + 1);
            if (!isForbiddenInFileName(QChar::surrogateToUcs4(c, low))) {
                result.append(c);
                result.append(low);
            }
            // Skips the low half, which was handled with its pair.
            ++i;
            continue;
        }
        // A lone surrogate is judged by its own code, which is neither control nor format, so it
        // is kept.
        if (!isForbiddenInFileName(c.unicode())) {
            result.append(c);
        }
    }
    return result;
}

bool isPathWindowsDrivePartitionRoot(const QString &path)
{
    // Always false; the path is not looked at.
    Q_UNUSED(path);
    return false;
}

QString leadingSlashPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        return path;
    }
    return QLatin1Char('/') + path;
}

QString trailingSlashPath(const QString &path)
{
    if (path.endsWith(QLatin1Char('/'))) {
        return path;
    }
    return path + QLatin1Char('/');
}

QString noLeadingSlashPath(const QString &path)
{
    // A lone "/" is kept, and only one slash is removed: "//a" gives "/a".
    if (path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
        return path.mid(1);
    }
    return path;
}

QString noTrailingSlashPath(const QString &path)
{
    // Same rule at the end: "/" stays, and "a//" gives "a/".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        return path.left(path.size() - 1);
    }
    return path;
}

namespace {
    // Whether a relative path leaves the folder it starts in through its ".." segments.
    bool climbsAboveStart(const QString &relativePath)
    {
        // Examples: "a/../../b" goes 1, 0, -1 and climbs out; "./a/.." ends at 0 and does not.
        // Empty and "." segments leave depth alone.
        int depth = 0;
        for (const auto &segment : QStringView(relativePath).split(QLatin1Char('/'))) {
            if (segment == QLatin1String("..")) {
                if (--depth < 0) {
                    return true;
                }
            } else if (!segment.isEmpty() && segment != QLatin1String(".")) {
                ++depth;
            }
        }
        return false;
    }
} // namespace

QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    // An empty root and "/" both become the prefix "/"; "/A" and "/A/" both become "A/".
    const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    if (prefix == QLatin1String("/")) {
        const QString relative = noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
        return climbsAboveStart(relative) ? fullRemotePath : relative;
    }

    const QString withoutLeadingSlash = noLeadingSlashPath(fullRemotePath);
    // Example with root "/A": "/A/sub/file/" gives "sub/file". A path outside A comes back
    // unchanged, as does one that climbs out.
    if (withoutLeadingSlash.startsWith(prefix)) {
        const QString relative = noLeadingSlashPath(noTrailingSlashPath(withoutLeadingSlash.mid(prefix.size())));
        // "A/../B/x" starts with "A/" but lies outside A: such a path is not below the root.
        if (climbsAboveStart(relative)) {
            return fullRemotePath;
        }
        return relative;
    }
    return fullRemotePath;
}

} // namespace Utility
} // namespace TWC
