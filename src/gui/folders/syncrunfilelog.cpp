/*
 * Writes a per-folder, pipe-separated log of each sync run into the application data location.
 * start picks the file, rotates it when it is too large and writes the start marker. writeItem
 * adds one line per item, writeLap marks steps with their durations, and finishRun writes the
 * closing marker and closes the file. Every write is skipped while no file is open, so a failed
 * start only costs the log.
 */
#include "folders/syncrunfilelog.h"

#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "item/syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

namespace TWC {

Q_LOGGING_CATEGORY(lcSyncRunFileLog, "vantory.gui.syncrunfilelog", QtInfoMsg)

namespace {

    // Rotated at the start of the next run, never in the middle of one.
    constexpr qint64 maxLogSize = 10 * 1024 * 1024;

    // writeItem fills these fifteen columns in this order, each field followed by a separator.
    const QString columnHeader = QStringLiteral(
        "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
        "http result code | other size | other modtime | X-Request-ID");

    // Answers the folder path that start wrote as the first line, or an empty string when the file
    // cannot be opened.
    QString firstLineOf(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
            return QString();
        }
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
        return line;
    }

} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &dt)
{
    return dt.toString(Qt::ISODate);
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The data folder of a fresh installation may not exist yet, nor its parent.
    if (!QDir(logDir).exists()) {
        QDir().mkpath(logDir);
    }

    // Folders of the same name share a log only by accident: the first line tells whose it is,
    // and another folder takes its parent folder's names in front of its own.
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    // With a path ending in a slash, the last part is empty and n - 2 is the folder's own name:
    // /home/u/Sync/docs/ gives docs and docs_sync.log.
    const auto n = parts.size();
    QString baseName = parts.value(n - 2);
    QString logFile = logDir + QLatin1Char('/') + baseName + QStringLiteral("_sync.log");
    qsizetype depth = 2;
    while (FileSystem::fileExists(logFile)) {
        if (firstLineOf(logFile) == folderPath) {
            break;
        }
        // Each clash adds one more parent: Sync_docs, then u_Sync_docs, home_u_Sync_docs and
        // _home_u_Sync_docs. Once the first part is used, _1 is appended on every further clash.
        ++depth;
        if (depth > n) {
            baseName.append(QStringLiteral("_1"));
        } else {
            baseName.prepend(parts.at(n - depth) + QLatin1Char('_'));
        }
        logFile = logDir + QLatin1Char('/') + baseName + QStringLiteral("_sync.log");
    }

    bool exists = FileSystem::fileExists(logFile);
    // Only one older log is kept. A log over 10 MiB replaces the previous .1 file, and the fresh
    // file gets its header again.
    if (exists && FileSystem::getSize(logFile) > maxLogSize) {
        const QString previous = logFile + QStringLiteral(".1");
        QFile::remove(previous);
        QFile::rename(logFile, previous);
        exists = false;
    }

    // The stream lets go of the old file before _file is replaced, so it never holds a destroyed
    // device.
    _out.setDevice(nullptr);
    _file = std::make_unique<QFile>(logFile);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // The run goes on without its log.
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << logFile;
        return;
    }
    _out.setDevice(_file.get());
    _out.setEncoding(QStringConverter::Utf8);

    // The first line is what the naming loop compares against on later starts.
    if (!exists) {
        _out << folderPath << '\n' << Qt::flush;
        _out << columnHeader << '\n' << Qt::flush;
        FileSystem::setFileHidden(logFile, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    _out << "#=#=#=# Syncrun started " << dateTimeStr(QDateTime::currentDateTimeUtc()) << '\n' << Qt::flush;
}

void SyncRunFileLog::writeItem(const SyncFileItem &item)
{
    if (!isOpen()) {
        return;
    }
    if (item._direction == SyncFileItem::None || item._instruction == TundroEnums::TUNDRO_INSTRUCTION_IGNORE) {
        return;
    }

    // The response's Date header: of it, only the time of day says anything next to the markers.
    static const QRegularExpression timeOfDay(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
    QString ts = QString::fromLatin1(item._responseTimeStamp);
    // Short stamps stay as they are. Longer ones are cut to their hh:mm:ss part when they have
    // one.
    if (ts.size() > 6) {
        const auto match = timeOfDay.match(ts);
        if (match.hasMatch()) {
            ts = match.captured(1);
        }
    }

    // A rename shows both names, as old -> new; other items show their destination.
    const QString file = item._instruction == TundroEnums::TUNDRO_INSTRUCTION_RENAME
        ? item._file + QStringLiteral(" -> ") + item._renameTarget
        : item.destination();

    const QChar sep = u'|';
    _out << ts << sep;
    _out << sep; // the duration, which nothing measures per item
    _out << file << sep;
    _out << static_cast<int>(item._instruction) << sep;
    _out << static_cast<int>(item._direction) << sep;
    _out << static_cast<qint64>(item._modtime) << sep;
    _out << item._etag << sep;
    _out << static_cast<qint64>(item._size) << sep;
    _out << item._fileId << sep;
    _out << static_cast<int>(item._status) << sep;
    _out << item._errorString << sep;
    _out << item._httpErrorCode << sep;
    _out << static_cast<qint64>(item._previousSize) << sep;
    _out << static_cast<qint64>(item._previousModtime) << sep;
    _out << item._requestId << sep;
    _out << '\n' << Qt::flush;
}

void SyncRunFileLog::writeLap(const QString &name)
{
    if (!isOpen()) {
        return;
    }
    // restart answers the milliseconds since the last lap or the start, and begins the next lap.
    _out << "#=#=#=#=# " << name << ' ' << dateTimeStr(QDateTime::currentDateTimeUtc())
         << " (last step: " << _lapDuration.restart() << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << '\n'
         << Qt::flush;
}

void SyncRunFileLog::finishRun()
{
    if (!isOpen()) {
        return;
    }
    // This uses elapsed, not restart, because the run ends here. The file is closed, so later
    // writes are skipped until the next start.
    _out << "#=#=#=# Syncrun finished " << dateTimeStr(QDateTime::currentDateTimeUtc())
         << " (last step: " << _lapDuration.elapsed() << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << '\n'
         << Qt::flush;
    _file->close();
}

bool SyncRunFileLog::isOpen() const
{
    return _file && _file->isOpen();
}

} // namespace TWC
