/*
 * Builds a zip archive for debugging. It holds the client's config file, its log files and each
 * folder's journal database with any -wal and -shm companions, plus two generated text files: the
 * command line with the app password masked, and the build information. collectArchiveEntries
 * lists the files on disk as pairs of local path and name inside the archive. createDebugArchive
 * writes them through QuaZip into a temporary file beside the target and renames that file into
 * place only after everything has been closed and flushed. A file that cannot be read is logged
 * and left out, while a failure to create, write or move the archive shows a message box and
 * returns false.
 */
#include "settings/debugarchive.h"

#include "folders/folderman.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TWC::DebugArchive {

namespace {

    // The option whose value maskedCommandLine replaces with maskC, whether it is given as the
    // next argument or after "=".
    const QString appPasswordOptionC = QStringLiteral("--apppassword");
    const QString maskC = QStringLiteral("***");

    // Translates under the TWC::GeneralSettings context, as these free functions have no class of
    // their own to give one.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("TWC::GeneralSettings", text);
    }

    void showFailure(const QString &text)
    {
        QMessageBox::critical(nullptr, tr("Failed to create debug archive"), text, QMessageBox::Ok);
    }

    // The database is always listed, even if it is missing, in which case addLocalFile fails and
    // it is logged and left out. Its companions are listed only when they exist, and all of them
    // go to the root of the archive.
    QList<ArchiveEntry> journalArchiveEntries(Folder *folder)
    {
        QList<ArchiveEntry> entries;
        const auto databasePath = folder->journalDb().databaseFilePath();
        entries.append({databasePath, QFileInfo(databasePath).fileName()});
        for (const auto &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            const auto path = databasePath + suffix;
            if (QFile::exists(path)) {
                entries.append({path, QFileInfo(path).fileName()});
            }
        }
        return entries;
    }

    // Permissions of the generated entries: a regular file, rw-r--r--.
    constexpr QFileDevice::Permissions entryPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

    // Succeeds only if every byte was written and no zip error remains after the entry is closed.
    bool addData(QuaZip &zip, const QString &name, const QByteArray &data)
    {
        QuaZipFile file(&zip);
        QuaZipNewInfo info(name);
        info.setPermissions(entryPermissions);
        if (!file.open(QIODevice::WriteOnly, info)) {
            return false;
        }
        const bool written = file.write(data) == data.size();
        file.close();
        return written && file.getZipError() == 0;
    }

    // Streams a file from disk into the archive; a file that cannot be read is left out.
    bool addLocalFile(QuaZip &zip, const ArchiveEntry &entry)
    {
        QFile source(entry.localPath);
        if (!source.open(QIODevice::ReadOnly)) {
            return false;
        }
        QuaZipFile file(&zip);
        QuaZipNewInfo info(entry.nameInArchive, entry.localPath);
        if (!file.open(QIODevice::WriteOnly, info)) {
            return false;
        }
        // Copies in chunks of 1 MiB: a 2.5 MiB file takes writes of 1, 1 and 0.5 MiB, and a read
        // of 0 then ends the loop successfully. A read of -1 is a failure.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        bool ok = true;
        while (ok) {
            const auto read = source.read(buffer.data(), buffer.size());
            if (read <= 0) {
                ok = read == 0;
                break;
            }
            ok = file.write(buffer.constData(), read) == read;
        }
        file.close();
        return ok && file.getZipError() == 0;
    }

} // namespace

// Lists the config file first, then the logs, then each folder's journal files.
QList<ArchiveEntry> collectArchiveEntries()
{
    QList<ArchiveEntry> entries;
    const QFileInfo configFile(ConfigFile().configFile());
    entries.append({configFile.absoluteFilePath(), configFile.fileName()});

    auto *logger = Logger::instance();
    if (!logger->logDir().isEmpty()) {
        const QDir logDir(logger->logDir());
        // Only plain files in the log directory are taken, unsorted and without subdirectories,
        // under "logs/" in the archive.
        const auto files = logDir.entryInfoList(QDir::Files, QDir::Unsorted);
        for (const auto &file : files) {
            entries.append({file.absoluteFilePath(), QStringLiteral("logs/") + file.fileName()});
        }
    } else if (!logger->logFile().isEmpty()) {
        const QFileInfo logFile(logger->logFile());
        entries.append({logFile.absoluteFilePath(), logFile.fileName()});
    }

    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            entries.append(journalArchiveEntries(folder));
        }
    }
    return entries;
}

// ["app", "--apppassword", "secret", "--apppassword=x"] becomes "app --apppassword ***
// --apppassword=***". A final bare option has nothing after it to mask. Arguments are joined by
// single spaces without quoting.
QString maskedCommandLine(const QStringList &arguments)
{
    QStringList masked;
    masked.reserve(arguments.size());
    bool maskNext = false;
    for (const auto &argument : arguments) {
        if (maskNext) {
            masked.append(maskC);
            maskNext = false;
        } else if (argument == appPasswordOptionC) {
            masked.append(argument);
            maskNext = true;
        } else if (argument.startsWith(appPasswordOptionC + QLatin1Char('='))) {
            masked.append(appPasswordOptionC + QLatin1Char('=') + maskC);
        } else {
            masked.append(argument);
        }
    }
    return masked.join(QLatin1Char(' '));
}

bool createDebugArchive(const QString &target)
{
    const auto entries = collectArchiveEntries();

    // A new file of the user's own beside the target, never a fixed name in a shared folder:
    // QTemporaryFile creates it exclusively with owner-only permissions.
    const QFileInfo targetInfo(target);
    // Created in the target's own directory, so that the rename stays in that directory and needs
    // no copy.
    QTemporaryFile temporary(targetInfo.absoluteDir().filePath(QStringLiteral(".") + targetInfo.fileName() + QStringLiteral(".XXXXXX")));
    if (!temporary.open()) {
        qWarning() << "Failed to open debug archive for writing:" << temporary.fileTemplate() << "because of error:"
                   << temporary.errorString();
        showFailure(tr("Could not create debug archive in selected location!"));
        return false;
    }

    QuaZip zip(&temporary);
    // Closing the zip must leave the temporary file open so that it can still be flushed. Until
    // the final step, the temporary file removes itself on any early return.
    zip.setAutoClose(false);
    if (!zip.open(QuaZip::mdCreate)) {
        qWarning() << "Failed to open debug archive for writing:" << temporary.fileName() << "because of error:"
                   << zip.getZipError();
        showFailure(tr("Could not create debug archive in selected location!"));
        return false;
    }
    // A failure here only leaves that entry out of the archive.
    for (const auto &entry : entries) {
        if (!addLocalFile(zip, entry)) {
            qWarning() << "Debug archive leaves out" << entry.localPath;
        }
    }
    const auto *theme = Theme::instance();
    // If the parameters file fails, the build information is not written at all.
    const bool textsWritten =
        addData(zip, QStringLiteral("_client_parameters.txt"), maskedCommandLine(QCoreApplication::arguments()).toUtf8())
        && addData(zip, QStringLiteral("_client_buildinfo.txt"),
            (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8());
    zip.close();
    // Checked after close, as the zip is only complete once it has been closed.
    if (!textsWritten || zip.getZipError() != 0 || !temporary.flush()) {
        qWarning() << "Failed to write debug archive:" << temporary.fileName() << "because of error:" << zip.getZipError();
        showFailure(tr("Could not create debug archive in selected location!"));
        return false;
    }
    // Closed before the rename, so the file is no longer held open.
    temporary.close();

    // One rename puts it in place; an existing target is replaced by it, never removed first.
    const auto from = QFile::encodeName(temporary.fileName());
    const auto to = QFile::encodeName(targetInfo.absoluteFilePath());
    if (std::rename(from.constData(), to.constData()) != 0) {
        qWarning() << "Failed to move debug archive from" << temporary.fileName() << "to" << target << ":"
                   << std::strerror(errno);
        showFailure(tr("Could not move debug archive to selected location!"));
        return false;
    }
    // After the rename, the temporary object must not try to remove the file when it is destroyed.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace TWC::DebugArchive
