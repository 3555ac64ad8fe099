#pragma once

#include "tundroexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>

namespace TWC {

TUNDRO_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUtility)

namespace Utility {

// Fixed when the core library is loaded (TALLOWIN_TEST_CASE_PRESERVING lets tests pretend
// to run on a case-preserving file system); never changed afterwards.
TUNDRO_EXPORT extern bool fsCasePreserving_override;

// ---- Texts for the user --------------------------------------------------------------

// A size in B, KB, MB, GB or TB (multiples of 1024).
TUNDRO_EXPORT QString octetsToString(qint64 octets);
// A duration in its largest fitting unit ("2 hour(s)").
TUNDRO_EXPORT QString durationToDescriptiveString1(quint64 msecs);
// A duration in its largest fitting unit and the next smaller one ("1 hour(s) 30 minute(s)").
TUNDRO_EXPORT QString durationToDescriptiveString2(quint64 msecs);
// How long ago dt was, seen from `from` (the current UTC time when `from` is invalid).
TUNDRO_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());
// The value with at most `precision` decimals, trailing zeros dropped, and the unit after a blank.
TUNDRO_EXPORT QString compactFormatDouble(double value, int precision, const QString &unit = QString());
// A hexadecimal digest written in pairs of digits, separated by blanks or colons.
TUNDRO_EXPORT QString formatFingerprint(const QByteArray &hex, bool colonSeparated = true);
TUNDRO_EXPORT QString escape(const QString &text);
TUNDRO_EXPORT QString fileNameForGuiUse(const QString &name);
// The form in which ETags are stored and compared: surrounding blanks, the weak prefix
// "W/", a "-gzip" suffix (inside or after the quotes) and the enclosing quotes removed.
TUNDRO_EXPORT QByteArray normalizeEtag(QByteArray etag);

// ---- Identification ------------------------------------------------------------------

// The HTTP user agent of every request (Latin-1).
TUNDRO_EXPORT QByteArray userAgentString();
// A readable name of this installation: host, application and platform (UTF-8).
TUNDRO_EXPORT QByteArray friendlyUserAgentString();
TUNDRO_EXPORT QString platformName();
// The first line an installed client prints for "--version"; the running program when
// `command` is empty. Blocks for up to 30 seconds.
TUNDRO_EXPORT QByteArray versionOfInstalledBinary(const QString &command = QString());

inline constexpr bool isWindows() { return false; }
inline constexpr bool isMac() { return false; }
inline constexpr bool isUnix() { return true; }
inline constexpr bool isLinux() { return true; }

// ---- File system and time ------------------------------------------------------------

// Bytes available to the user on the file system holding `path`, or -1.
TUNDRO_EXPORT qint64 freeDiskSpace(const QString &path);
// Whether names that differ only in letter case name the same local file.
TUNDRO_EXPORT bool fsCasePreserving();
// Whether both paths name the same existing file (links resolved).
TUNDRO_EXPORT bool fileNamesEqual(const QString &a, const QString &b);
TUNDRO_EXPORT QDateTime qDateTimeFromTime_t(qint64 seconds);
TUNDRO_EXPORT qint64 qDateTimeToTime_t(const QDateTime &dt);
// A date as HTTP headers and WebDAV properties write it ("Tue, 14 Nov 2023 22:13:20 GMT");
// invalid when it is none.
TUNDRO_EXPORT QDateTime parseHttpDate(QString text);
// Clamp a size into 32 bits; the caller's variable is clamped too.
TUNDRO_EXPORT unsigned int convertSizeToUint(size_t &value);
TUNDRO_EXPORT int convertSizeToInt(size_t &value);
// Sorts for display: numbers by value (file2 before file10), letter case ignored.
TUNDRO_EXPORT void sortFilenames(QStringList &names);
// Appends `path` to the URL's path with exactly one "/" between them; the result's query is
// always `query` (an old query of the URL is replaced or removed).
TUNDRO_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &path, const QUrlQuery &query = QUrlQuery());

// ---- Miscellaneous -------------------------------------------------------------------

// 0 <= result < 2147483647, from Qt's global generator.
TUNDRO_EXPORT int rand();
TUNDRO_EXPORT void sleep(int seconds);
TUNDRO_EXPORT void usleep(int microseconds);
// Writes `size` random characters (a random size below 100 KiB when -1).
TUNDRO_EXPORT bool writeRandomFile(const QString &fileName, int size = -1);
// Ends the process with a memory-access fault, to exercise crash handling.
[[noreturn]] TUNDRO_EXPORT void crash();

// A lap timer: named laps keep the milliseconds since start().
class TUNDRO_EXPORT StopWatch
{
public:
    void start();
    // Adds the lap "_STOPWATCH_END", stops the timer and returns the elapsed milliseconds.
    quint64 stop();
    // Starts the watch when it is not running. A lap of the same name is replaced.
    quint64 addLapTime(const QString &lapName);
    void reset();

    QDateTime startTime() const;
    // Invalid when the lap does not exist (or was taken at 0 ms).
    QDateTime timeOfLap(const QString &lapName) const;
    quint64 durationOfLap(const QString &lapName) const;

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

// ---- Conflict names and remote paths -------------------------------------------------

// "dir/name (conflicted copy [user ]yyyy-MM-dd hhmmss).ext", the time in its own zone.
TUNDRO_EXPORT QString makeConflictFileName(const QString &path, const QDateTime &time, const QString &user);
// "dir/name (case clash from yyyy-MM-dd hhmmss).ext".
TUNDRO_EXPORT QString makeCaseClashConflictFileName(const QString &path, const QDateTime &time);
// Whether the last component of `path` is a conflict or case-clash name.
TUNDRO_EXPORT bool isConflictFile(const QString &path);
TUNDRO_EXPORT bool isCaseClashConflictFile(const QString &path);
// The name the file had before the conflict (UTF-8); empty when there is no conflict marker.
TUNDRO_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);
// Drops the characters that are not allowed in file names on some systems, and control and
// format characters.
TUNDRO_EXPORT QString sanitizeForFileName(const QString &name);
TUNDRO_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

TUNDRO_EXPORT QString leadingSlashPath(const QString &path);
TUNDRO_EXPORT QString trailingSlashPath(const QString &path);
TUNDRO_EXPORT QString noLeadingSlashPath(const QString &path);
TUNDRO_EXPORT QString noTrailingSlashPath(const QString &path);
// A full server path relative to a folder's remote root; unchanged when it lies outside.
TUNDRO_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);

// ---- Desktop integration -------------------------------------------------------------

// A process that keeps a file open.
struct ProcessInfosForOpenFile
{
    qint64 processId = 0;
    QString processName;
};

// Adds a file-manager bookmark for the folder unless it has one.
TUNDRO_EXPORT void setupFavLink(const QString &folder);
TUNDRO_EXPORT void removeFavLink(const QString &folder);
TUNDRO_EXPORT void migrateFavLink(const QString &folder);
TUNDRO_EXPORT void setupDesktopIni(const QString &folder, QString name = QString());
TUNDRO_EXPORT QString syncFolderDisplayName(const QString &folder, const QString &displayName);
// Whether the per-user autostart entry of the application exists.
TUNDRO_EXPORT bool hasLaunchOnStartup(const QString &appName);
TUNDRO_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
// Writes or deletes the per-user autostart entry; `arguments` follow "--background" in it.
TUNDRO_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable,
    const QStringList &arguments = {});
TUNDRO_EXPORT bool launchOnStartupRequiresApproval();
TUNDRO_EXPORT bool hasDarkSystray();
TUNDRO_EXPORT QString getCurrentUserName();
TUNDRO_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &path);
// When running from an AppImage, makes this client the handler of edit-locally links.
// Blocks for up to 30 seconds.
TUNDRO_EXPORT void registerUriHandlerForLocalEditing();

} // namespace Utility
} // namespace TWC
