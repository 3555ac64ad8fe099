#pragma once

// Runs the client program in a child process with folders of its own: home, XDG folders (the
// runtime folder is private, as the single-instance socket wants it), configuration and logs.

#include "waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace AppTest {

inline QString programPath()
{
    return QStringLiteral(TWC_PROGRAM_PATH);
}

// One set of folders that any number of program runs share; two runs sharing it are two
// instances of the same user.
class ProgramFolders
{
public:
    ProgramFolders()
    {
        for (const auto *name : { "home", "config", "data", "cache", "runtime", "tmp", "conf", "logs" }) {
            QDir(_base.path()).mkpath(QString::fromLatin1(name));
        }
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    [[nodiscard]] bool isValid() const { return _base.isValid(); }
    [[nodiscard]] QString path(const QString &name) const { return _base.path() + QLatin1Char('/') + name; }
    [[nodiscard]] QString confDir() const { return path(QStringLiteral("conf")); }
    [[nodiscard]] QString logDir() const { return path(QStringLiteral("logs")); }
    [[nodiscard]] QString runtimeDir() const { return path(QStringLiteral("runtime")); }
    [[nodiscard]] QString socketPath() const { return runtimeDir() + QStringLiteral("/ostriva-fenwyke-next.socket"); }
    [[nodiscard]] QString settingsFile() const { return confDir() + QStringLiteral("/ostriva-fenwyke-next.cfg"); }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // For a program on the test's desktop (desktopsession.h): these folders, and the desktop's
    // screen, its bus and the keyring on it, whose data lies in the desktop's data folder.
    [[nodiscard]] QProcessEnvironment desktopEnvironment() const
    {
        auto env = environment();
        for (const auto *name : { "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "LIBGL_ALWAYS_SOFTWARE", "XDG_DATA_HOME" }) {
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        return env;
    }

    // Every log file of the log folder, compressed ones unpacked, in name order. The program
    // compresses a finished log beside it and then removes it, so a read that overlaps that
    // sees a half-written archive or a file gone: such a read is taken again, else a text once
    // found would seem to vanish.
    [[nodiscard]] QByteArray allLogs() const
    {
        QByteArray text;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QStringList files = logFiles();
            bool whole = true;
            text.clear();
            for (const auto &file : files) {
                if (file.endsWith(QLatin1String(".gz"))) {
                    QProcess gunzip;
                    gunzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), file });
                    whole = gunzip.waitForFinished(TestUtils::scaledMs(30000)) && gunzip.exitStatus() == QProcess::NormalExit && gunzip.exitCode() == 0;
                    text += gunzip.readAllStandardOutput();
                } else {
                    QFile f(file);
                    whole = f.open(QIODevice::ReadOnly);
                    text += f.readAll();
                }
                if (!whole) {
                    break;
                }
            }
            if (whole && files == logFiles()) {
                break;
            }
        }
        return text;
    }

private:
    [[nodiscard]] QStringList logFiles() const
    {
        QDirIterator it(logDir(), QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) {
            files.append(it.next());
        }
        files.sort();
        return files;
    }

    QTemporaryDir _base;
};

struct ProgramResult
{
    int exitCode = -1;
    bool finished = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// The arguments of a primary instance: the folders' configuration and logs, flushed at once so
// that a test reads what the program did so far.
inline QStringList folderArguments(const ProgramFolders &folders)
{
    return { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush") };
}

inline void startProgram(QProcess &process, const ProgramFolders &folders, const QStringList &arguments)
{
    process.setProcessEnvironment(folders.environment());
    process.start(programPath(), arguments);
}

// Runs the program to its end.
inline ProgramResult runProgram(const ProgramFolders &folders, const QStringList &arguments, int timeoutMs = TestUtils::scaledMs(60000))
{
    QProcess process;
    startProgram(process, folders, arguments);
    ProgramResult result;
    result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

// Ends a running primary as the user would, through a second instance's "--quit". Empty when
// both ended normally with 0, else what went wrong.
inline QString quitProgram(QProcess &primary, const ProgramFolders &folders)
{
    const auto quit = runProgram(folders, { QStringLiteral("--quit") });
    if (!quit.finished || quit.exitCode != 0) {
        return QStringLiteral("the second instance's --quit failed: ") + QString::fromLocal8Bit(quit.standardError);
    }
    if (!primary.waitForFinished(TestUtils::scaledMs(60000)) || primary.exitStatus() != QProcess::NormalExit || primary.exitCode() != 0) {
        return QStringLiteral("the primary did not end with 0: ") + QString::fromLocal8Bit(primary.readAllStandardError().right(4000));
    }
    return QString();
}

} // namespace AppTest
