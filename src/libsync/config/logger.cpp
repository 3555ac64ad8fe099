/*
 * Routes Qt log messages through a single Logger, which formats each one, keeps the latest lines
 * in a ring for a crash dump, writes to a main log file and copies one category to a separate
 * delete log. File state is guarded by _logMutex: the public setters take the lock and call the
 * NoLock variants, and doLog calls those variants directly while it holds the lock. When a log
 * directory is set, files are named from a minute stamp and a sequence number, rotated after a
 * line count or a size, deleted once older than the expiry, and the file being left is
 * gzip-compressed. Files are created owner-only, and a fatal message dumps the ring to a crash
 * file using plain system calls.
 */
#include "config/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC {

// Messages in this category are logged from info level upward unless filter rules change that.
Q_LOGGING_CATEGORY(lcLogger, "vantory.sync.logger", QtInfoMsg)

Q_LOGGING_CATEGORY(lcPermanentLog, "vantory.log.permanent", QtDebugMsg)

namespace {

    // The number of recent lines kept for the crash dump.
    constexpr int crashLogSize = 20;
    // After this many lines, doLog moves to a new file, but only when a log directory is set.
    constexpr qint64 maxLinesPerFile = 50000;
    // The delete log moves to a new file once it grows past this many bytes.
    constexpr qint64 maxPermanentDeleteLogSize = 10240;
    // Without forced flushing, the stream is flushed after every 10 written lines.
    constexpr int flushEveryLines = 10;
    constexpr qint64 compressionBlockSize = 1048576;

    const char messagePattern[] = "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} "
                                  "]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";
    const char mainLogBaseName[] = "doduvozired.log";
    const char permanentLogCategory[] = "vantory.log.permanent";

    // Messages counted since process start or since the last switch this counter caused.
    qint64 linesCounter = 0;
    // Holds the handler that was active before the constructor installed its own; it is called
    // again only for fatal messages.
    QtMessageHandler previousHandler = nullptr;

    // Every message goes to the singleton, so instance() must be able to return it while messages
    // are being handled.
    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Logger::instance()->doLog(type, context, message);
    }

    QString userCacheDirectory()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    }

    // Log files can hold paths and server answers: create them readable by the owner only,
    // and never write through a symbolic link someone left at the name.
    bool createOwnerOnlyFile(const QString &name, bool followLinks)
    {
        // O_TRUNC empties an existing file; the 0600 mode applies only when the file is created,
        // so an existing file keeps its permissions.
        int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        if (!followLinks) {
            flags |= O_NOFOLLOW;
        }
        const int fd = ::open(QFile::encodeName(name).constData(), flags, 0600);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        // Only the descriptor is closed here; the caller then opens the same name again with
        // QFile.
        return true;
    }

    bool compressLog(const QString &originalName, const QString &targetName)
    {
        QFile original(originalName);
        if (!original.open(QIODevice::ReadOnly)) {
            return false;
        }
        const int fd = ::open(QFile::encodeName(targetName).constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        // After gzdopen succeeds, gzclose closes the descriptor; only when it fails must the
        // descriptor be closed by hand.
        gzFile compressed = gzdopen(fd, "wb");
        if (!compressed) {
            ::close(fd);
            return false;
        }
        while (!original.atEnd()) {
            const QByteArray data = original.read(compressionBlockSize);
            // An empty read with an error set means the source failed, not that it reached its
            // end.
            if (data.isEmpty() && original.error() != QFileDevice::NoError) {
                gzclose(compressed);
                return false;
            }
            const int written = gzwrite(compressed, data.constData(), static_cast<unsigned>(data.size()));
            // gzwrite returns 0 on error, so any short count counts as failure; the partial target
            // is left for the caller to remove.
            if (written < data.size()) {
                gzclose(compressed);
                return false;
            }
        }
        // gzclose writes out the remaining buffered data, so its result decides whether the
        // archive is complete.
        return gzclose(compressed) == Z_OK;
    }

    // The folder must be ours and closed to others; a link or a folder of another user at
    // that name is refused.
    bool makePrivateDirectory(const QString &path)
    {
        // mkpath succeeds for a folder that already exists, so the lstat check below decides
        // whether an existing path is acceptable.
        if (!QDir().mkpath(path)) {
            return false;
        }
        struct stat st {};
        // lstat does not follow a link, so a link at this path fails the directory test instead of
        // being checked through.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            return false;
        }
        return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
    }

} // namespace

Logger *Logger::instance()
{
    // Constructed on the first call, which also installs the message handler.
    static Logger logger;
    return &logger;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    // Fills the ring with empty strings so that every index is valid before any message arrives.
    for (int i = 0; i < crashLogSize; ++i) {
        _crashLog.append(QString());
    }
    // From here on, every Qt message goes through doLog.
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    {
        QMutexLocker lock(&_logMutex);
        if (_logStream) {
            _logStream->flush();
        }
    }
    // Installing nullptr restores Qt's default handler, not the one saved in previousHandler.
    qInstallMessageHandler(nullptr);
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_logMutex);
    return _logStream != nullptr;
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatting happens before the lock is taken, using the pattern set in the constructor.
    const QString line = qFormatLogMessage(type, context, message);
    {
        QMutexLocker lock(&_logMutex);

        // Only a log directory gives a next file to go to; a single file named on the
        // command line keeps receiving lines.
        if (!logFile().isEmpty() && !_logDirectory.isEmpty() && linesCounter >= maxLinesPerFile) {
            // The counter is reset before the switch, so the first line of the new file counts as
            // 1.
            linesCounter = 0;
            if (_logStream) {
                _logStream->flush();
            }
            closeNoLock();
            enterNextLogFileNoLock(QString::fromLatin1(mainLogBaseName), Log);
        }
        ++linesCounter;

        // The index moves before the write, so it always points at the newest line.
        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = line;

        if (_logStream) {
            (*_logStream) << line << '\n';
            ++_linesSinceFlush;
            // Warnings and worse are flushed at once so they survive a crash that follows them.
            if (_doFileFlush || _linesSinceFlush >= flushEveryLines || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg) {
                _logStream->flush();
                _linesSinceFlush = 0;
            }
        }

        if (_permanentDeleteLogStream && context.category && qstrcmp(context.category, permanentLogCategory) == 0) {
            (*_permanentDeleteLogStream) << line << '\n';
            _permanentDeleteLogStream->flush();
            // The size is checked after the flush, so it includes the line just written.
            if (_permanentDeleteLogFile.size() > maxPermanentDeleteLogSize) {
                enterNextLogFileNoLock(QStringLiteral("permanent_delete.log"), DeleteLog);
            }
        }

        // On a fatal message the ring is written out and the file closed before the previous
        // handler runs, since that handler may end the process.
        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeNoLock();
            if (previousHandler) {
                previousHandler(type, context, message);
            }
        }
    }
    // Emitted after the lock is released, so connected slots run without holding _logMutex.
    emit logWindowLog(line);
}

void Logger::closeNoLock()
{
    if (_logStream) {
        _logStream->flush();
        _logFile.close();
        _logStream.reset();
    }
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_logMutex);
    return _logFile.fileName();
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker lock(&_logMutex);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker lock(&_logMutex);
    setPermanentDeleteLogFileNoLock(name);
}

void Logger::setLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_logFile, _logStream, name);
    // The lines counted so far went to the previous file; the new one starts its own count.
    _linesSinceFlush = 0;
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, _permanentDeleteLogStream, name);
}

void Logger::openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name)
{
    // The stream is reset before its file is closed, since the stream writes to that file.
    if (stream) {
        stream.reset();
        file.close();
    }
    file.setFileName(QString());
    if (name.isEmpty()) {
        return;
    }

    bool opened = false;
    // The name "-" sends the log to standard output instead of a file.
    if (name == QLatin1String("-")) {
        opened = file.open(stdout, QIODevice::WriteOnly);
    } else {
        // Files the logger names itself lie in the log directory: no link is followed there.
        const bool inLogDirectory = !_logDirectory.isEmpty()
            && QDir::cleanPath(QFileInfo(name).absolutePath()) == QDir::cleanPath(QDir(_logDirectory).absolutePath());
        file.setFileName(name);
        // createOwnerOnlyFile sets the mode and refuses links first; QFile then reopens the same
        // file and truncates it.
        opened = createOwnerOnlyFile(name, !inLogDirectory) && file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    if (opened) {
        _logFileOpenErrorShown = false;
        stream = std::make_unique<QTextStream>(&file);
        return;
    }
    // The error is shown only once until some later open succeeds and resets the flag.
    if (!_logFileOpenErrorShown) {
        _logFileOpenErrorShown = true;
        postGuiMessage(tr("Error"),
            tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
               "The log output <b>cannot</b> be saved!</nobr>")
                .arg(name));
    }
}

void Logger::setLogDir(const QString &dir)
{
    _logDirectory = dir;
}

QString Logger::logDir() const
{
    return _logDirectory;
}

void Logger::setLogExpire(int expire)
{
    _logExpire = expire;
}

void Logger::setClock(const std::function<QDateTime()> &clock)
{
    QMutexLocker lock(&_logMutex);
    _clock = clock;
}

void Logger::setLogFlush(bool flush)
{
    _doFileFlush = flush;
}

void Logger::setLogDebug(bool debug)
{
    // The same rule set is added or removed, so switching debug off leaves the other rules in
    // place.
    const QSet<QString> rules { QStringLiteral("vantory.*.debug=true") };
    if (debug) {
        addLogRule(rules);
    } else {
        removeLogRule(rules);
    }
    _logDebug = debug;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    // The whole filter set is replaced by the rules joined one per line, so the last call to
    // setLogRules decides which categories are shown.
    _logRules = rules;
    QString text;
    for (const auto &rule : rules) {
        text += rule + QLatin1Char('\n');
    }
    qCDebug(lcLogger) << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules - rules);
}

QString Logger::temporaryFolderLogDirPath()
{
    return userCacheDirectory() + QStringLiteral("/OstrivaDoduvozIred-logdir");
}

QString Logger::crashLogPath()
{
    return userCacheDirectory() + QStringLiteral("/Ostriva Fenwyke Next-crash.log");
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    // If the folder cannot be made private, no setting of the logger changes.
    if (!makePrivateDirectory(dir)) {
        return;
    }
    // Debug output is switched on, and files in this folder expire after 4 hours.
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(dir);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir) {
        return;
    }
    // Moving to a new file compresses the current one; the new file that this opens is then closed
    // again by setLogFile with an empty name.
    enterNextLogFile(QString::fromLatin1(mainLogBaseName), Log);
    setLogDir(QString());
    setLogDebug(false);
    setLogFile(QString());
    _temporaryFolderLogDir = false;
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker lock(&_logMutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    // Without a log directory, neither rotation nor cleanup happens.
    if (_logDirectory.isEmpty()) {
        return;
    }
    QDir dir(_logDirectory);
    if (!dir.exists()) {
        dir.mkpath(QStringLiteral("."));
    }

    // The clock can be replaced through setClock, which makes the file names and expiry times
    // predictable.
    const QDateTime now = _clock ? _clock() : QDateTime::currentDateTime();
    // The name is built as a minute stamp in the C locale, an underscore and the base name; a dot
    // and a sequence number are added below.
    QString newLogName = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QLatin1Char('_') + baseFileName;

    // Sorting by name puts the newest stamp last, which the fallback below relies on.
    const QStringList oldFiles = dir.entryList({ QStringLiteral("*tallowin.log.*"), QStringLiteral("*") + baseFileName + QStringLiteral(".*") },
        QDir::Files, QDir::Name);
    if (_logExpire > 0) {
        // For example, with an expiry of 4 hours every matching file last modified more than 14400
        // seconds before now is removed.
        const QDateTime threshold = now.addSecs(-3600LL * _logExpire);
        for (const auto &name : oldFiles) {
            QFileInfo info(dir.absoluteFilePath(name));
            if (info.lastModified() < threshold) {
                QFile::remove(info.absoluteFilePath());
            }
        }
    }

    // Finds the highest sequence number already used in this minute: files ending in .0 and .1.gz
    // give 2, and no files give 0.
    const QRegularExpression numberPattern(
        QStringLiteral("^") + QRegularExpression::escape(newLogName) + QStringLiteral("\\.(\\d+).*"));
    int maxNumber = -1;
    const QStringList sameMinute = dir.entryList({ newLogName + QStringLiteral(".*") }, QDir::Files);
    for (const auto &name : sameMinute) {
        const auto match = numberPattern.match(name);
        if (match.hasMatch()) {
            maxNumber = qMax(maxNumber, match.captured(1).toInt());
        }
    }
    newLogName += QLatin1Char('.') + QString::number(maxNumber + 1);

    QString previousLog;
    switch (type) {
    case Log:
        previousLog = _logFile.fileName();
        setLogFileNoLock(dir.filePath(newLogName));
        break;
    case DeleteLog:
        previousLog = _permanentDeleteLogFile.fileName();
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
        break;
    }

    // When no file was open in this process, the newest earlier file is compressed instead, unless
    // it is already a .gz.
    if (previousLog.isEmpty() && !oldFiles.isEmpty() && !oldFiles.last().endsWith(QLatin1String(".gz"))) {
        previousLog = dir.absoluteFilePath(oldFiles.last());
    }

    if (!previousLog.isEmpty()) {
        const QString compressedName = previousLog + QStringLiteral(".gz");
        // The original is removed only after compression succeeds; on failure the partial archive
        // is removed and the original kept.
        if (compressLog(previousLog, compressedName)) {
            QFile::remove(previousLog);
        } else {
            QFile::remove(compressedName);
        }
    }
}

void Logger::dumpCrashLog()
{
    // Written with plain system calls: the process is about to end and may be in a bad state.
    const QString path = crashLogPath();
    QDir().mkpath(userCacheDirectory());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    ::fchmod(fd, 0600);
    // Starting one slot after the newest entry writes the lines from oldest to newest.
    for (int i = 1; i <= crashLogSize; ++i) {
        const QByteArray data = _crashLog[(_crashLogIndex + i) % crashLogSize].toUtf8() + '\n';
        qint64 done = 0;
        while (done < data.size()) {
            const auto n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
            if (n < 0) {
                // An interrupted write is retried; any other error gives up on this line and moves
                // on to the next.
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            done += n;
        }
    }
    ::close(fd);
    qCDebug(lcLogger) << "crash log written in" << path;
}

} // namespace TWC

#include "moc_logger.cpp"
