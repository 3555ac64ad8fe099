#pragma once

#include "twcsynclib.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace TWC {

// Deletions that cannot be undone; its lines also go to the permanent-delete log.
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

// The process-wide sink of every log message: formats it, writes the main log file, keeps
// the last lines for a crash log, copies permanent deletions to their own file and hands
// every line to the log window.
class TWC_SYNC_EXPORT Logger : public QObject
{
    Q_OBJECT

public:
    enum LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);
    QString logFile() const;
    bool isLoggingToFile() const;

    void setLogDir(const QString &dir);
    QString logDir() const;
    void setLogExpire(int expire);
    void setLogFlush(bool flush);
    void setLogDebug(bool debug);
    bool logDebug() const { return _logDebug; }

    // Where the names of new log files and their expiry take the time from: the system clock
    // unless a test puts its own in (an empty function restores the system clock).
    void setClock(const std::function<QDateTime()> &clock);

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);
    QSet<QString> logRules() const { return _logRules; }

    // Owner-only folder in the user's cache directory for logging switched on from the
    // settings; the crash log lies beside it.
    static QString temporaryFolderLogDirPath();
    static QString crashLogPath();
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    bool isUsingTemporaryFolderLogDir() const { return _temporaryFolderLogDir; }

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

public slots:
    void enterNextLogFile(const QString &baseFileName, TWC::Logger::LogType type);

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    Logger(QObject *parent = nullptr);

    void closeNoLock();
    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void dumpCrashLog();
    // Shared by both logs: opens the file (or standard output for "-") and its stream.
    void openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name);

    QFile _logFile;
    bool _doFileFlush = false;
    int _linesSinceFlush = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    std::unique_ptr<QTextStream> _logStream;
    mutable QRecursiveMutex _logMutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QStringList _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _logFileOpenErrorShown = false;
    std::function<QDateTime()> _clock;
};

} // namespace TWC
