#pragma once

#include "account/account.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace TWC {

// The settings record of one synchronised folder, held by value by its folder and copied freely.
// It owns the on-disk form of folder definitions: the keys of a folder's settings group, their
// defaults and what older versions stored.
class FolderDefinition
{
public:
    QString alias {};
    // Always with "/" separators and a trailing "/".
    QString localPath {};
    // As a rule a bare file name inside localPath.
    QString journalPath {};
    // A leading "/" and no trailing one; the server root is "/".
    QString targetPath {};
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid {};
    // The definition only said "usePlaceholders": the folder should move on to a better mode.
    bool upgradeFromLegacyPlaceholders = false;
    QByteArray securityScopedBookmarkData {};

    // The highest per-folder "version" that readers accept.
    static constexpr int maxSettingsVersion() { return 13; }

    // Writes the keys into the settings object's current group (the folder's own sub-group).
    static void save(QSettings &settings, const FolderDefinition &folder);
    // Fills folder from the settings object's current group, named subGroup. A definition
    // without a local path is no folder: the answer is false and the caller skips it.
    static bool load(QSettings &settings, const QString &subGroup, FolderDefinition *folder);

    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);

    // Aliases become settings group names; these characters cannot stand in one.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &subGroup);

    // The group of an account's settings a folder is saved in, and what the folder knows
    // that decides it.
    struct GroupChoice
    {
        bool virtualFilesEnabled = false;
        bool saveInFoldersWithPlaceholders = false;
        bool saveBackwardsCompatible = false;
        bool otherFolderHasSameLocalPath = false;
    };
    static QString settingsGroup(const GroupChoice &choice);

    [[nodiscard]] QString absoluteJournalPath() const;
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;
};

} // namespace TWC
