#pragma once

#include "tundroexport.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QFile;

namespace TWC {

// Shared by the file-system functions of the core library and of the synchronisation library.
TUNDRO_EXPORT const QLoggingCategory &lcFileSystem();

// Local file and folder operations used by the libraries and the client. The
// synchronisation library adds further functions to this namespace.
namespace FileSystem {
    Q_NAMESPACE_EXPORT(TUNDRO_EXPORT)

    // The kind of access another process would block.
    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    // Removes the write permissions of owner, group and others; when readonly is false,
    // gives back the write permissions that the process's umask allows.
    TUNDRO_EXPORT void setFileReadOnly(const QString &path, bool readonly);

    // Like setFileReadOnly, but leaves a file alone that its owner can already write.
    // Answers whether the permissions were set.
    TUNDRO_EXPORT bool setFileReadOnlyWeak(const QString &path, bool readonly);
    // The same through an open descriptor, for a file reached without following links.
    TUNDRO_EXPORT void setFileReadOnly(int fd, bool readonly);
    TUNDRO_EXPORT bool setFileReadOnlyWeak(int fd, bool readonly);

    TUNDRO_EXPORT void setFolderMinimumPermissions(const QString &path);

    // Never replaces an existing destination.
    TUNDRO_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName,
        QString *errorString = nullptr);

    TUNDRO_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *errorString, qint64 seek);

    TUNDRO_EXPORT QString joinPath(const QString &path, const QString &file);

    // The information family: when fileInfo describes exactly this path, its (possibly
    // stale) answer is used; otherwise the path is queried afresh.
    TUNDRO_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TUNDRO_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TUNDRO_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TUNDRO_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TUNDRO_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TUNDRO_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    TUNDRO_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);

    TUNDRO_EXPORT bool moveToTrash(const QString &filename, QString *errorString = nullptr);

    TUNDRO_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);

    TUNDRO_EXPORT bool isLnkFile(const QString &filename);

    // The per-folder and the older user exclude-list files.
    TUNDRO_EXPORT bool isExcludeFile(const QString &filename);

    TUNDRO_EXPORT bool isJunction(const QString &filename);

    TUNDRO_EXPORT QString longWinPath(const QString &inpath);

    TUNDRO_EXPORT void setFileHidden(const QString &filename, bool hidden);

    TUNDRO_EXPORT bool isFileHidden(const QString &filename);

} // namespace FileSystem
} // namespace TWC
