#pragma once

#include "filesystembase.h"
#include "twcsynclib.h"

#include <QString>
#include <QStringList>

#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>

namespace TWC {

// The synchronisation library's additions to the file-system functions of the core library.
namespace FileSystem {

    struct TWC_SYNC_EXPORT FileLockingInfo
    {
        enum class Type {
            Unset = -1,
            Locked = 0,
            Unlocked = 1,
        };
        QString path;
        Type type = Type::Unset;
    };

    enum class FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // The office lock-file prefix the last path component starts with, or empty.
    TWC_SYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);
    TWC_SYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
    // The document a lock file belongs to, and whether the lock file still exists.
    TWC_SYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern);
    TWC_SYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);

    TWC_SYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);
    TWC_SYNC_EXPORT time_t getModTime(const QString &filename);
    TWC_SYNC_EXPORT bool setModTime(const QString &filename, time_t modTime);
    TWC_SYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime);
    TWC_SYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime);
    TWC_SYNC_EXPORT qint64 getSize(const QString &filename);
    TWC_SYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

    // Removes a folder tree. Links are removed, never followed; a failed entry leaves the
    // folder in place and the others go on.
    TWC_SYNC_EXPORT bool removeRecursively(const QString &path,
        const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr, QStringList *errors = nullptr,
        const std::function<void(const QString &path, bool isDir)> &onError = nullptr,
        const std::function<bool(const QString &path, QString *errorString)> &deleteFunction = nullptr);

    TWC_SYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged = nullptr);
    TWC_SYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path);

    // Switches a folder to the wanted state for its lifetime and then back.
    class TWC_SYNC_EXPORT FilePermissionsRestore
    {
    public:
        FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
        ~FilePermissionsRestore();

        FilePermissionsRestore(const FilePermissionsRestore &) = delete;
        FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

    private:
        QString _path;
        FolderPermissions _initialPermissions = FolderPermissions::ReadWrite;
        bool _rollbackNeeded = false;
    };

    // Runs a check or change of a parent folder's permissions whose failure must not stop the
    // operation around it: an exception only goes to the log.
    template<typename Function>
    void guardedParentAccess(const QLoggingCategory &category, Function &&function)
    {
        try {
            function();
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(category) << "exception when checking parent folder access rights" << e.what()
                                << e.path1().c_str() << e.path2().c_str();
        } catch (const std::system_error &e) {
            qCWarning(category) << "exception when checking parent folder access rights" << e.what();
        } catch (...) {
            qCWarning(category) << "exception when checking parent folder access rights";
        }
    }

    // Moves a file over its target in one step: the target is replaced, never deleted first.
    TWC_SYNC_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString);

} // namespace FileSystem
} // namespace TWC
