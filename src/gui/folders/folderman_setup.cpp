// Restoring the folders from the settings at start-up, and importing the folder files of
// older versions.

#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "socketapi/socketapi.h"

#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // These are the names of the folder groups under Accounts/<account id>, and the version key
    // read both on a whole group and on each folder in it.
    const QString accountsC = QStringLiteral("Accounts");
    const QString foldersC = QStringLiteral("Folders");
    const QString multifoldersC = QStringLiteral("Multifolders");
    const QString foldersWithPlaceholdersC = QStringLiteral("FoldersWithPlaceholders");
    const QString versionC = QStringLiteral("version");
} // namespace

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    // Existing folders are unloaded first, so calling this again never registers a folder twice.
    unloadAndDeleteAllFolders();

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    const QStringList accountIds = settings->childGroups();
    // Settings with no account groups mean an older layout. Folders are then imported from the
    // separate .cfg files.
    if (accountIds.isEmpty()) {
        const int count = setupFoldersMigration();
        // The accounts are saved only when at least one folder was imported.
        if (count > 0) {
            AccountManager::instance()->save(false);
        }
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipKeys;
    // Too-new groups and too-new folders land in one list, so both are skipped below. Both lists
    // use full group paths from a settings object opened at the Accounts group, just like the one
    // used here.
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        const QString id = accountState->account()->id();
        // Accounts without a group in the settings are skipped.
        if (!accountIds.contains(id)) {
            continue;
        }
        settings->beginGroup(id);
        // A folder may save itself into another group while it is set up (a legacy placeholder
        // folder moves to the placeholder group, a folder whose journal moves in leaves the
        // backwards-compatible one): only the folders listed before any was created are
        // loaded, or such a folder would come twice, two runs on one directory and journal.
        QHash<QString, QStringList> aliasesAtStart;
        for (const auto &group : { foldersC, multifoldersC, foldersWithPlaceholdersC }) {
            settings->beginGroup(group);
            aliasesAtStart.insert(group, settings->childGroups());
            settings->endGroup();
        }
        const auto process = [&](const QString &group, bool backwardsCompatible, bool withPlaceholders) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, aliasesAtStart.value(group), accountState.data(), skipKeys, backwardsCompatible,
                    withPlaceholders);
            }
            settings->endGroup();
        };
        // Only the Folders group is marked backwards compatible. That is what later triggers the
        // journal migration and the compatible save.
        process(foldersC, true, false);
        process(multifoldersC, false, false);
        // Folders in this group are told to keep saving there.
        process(foldersWithPlaceholdersC, false, true);
        settings->endGroup();
    }

    // This is emitted once, after all accounts are loaded.
    emit folderListChanged(_folderMap);
    for (auto *folder : std::as_const(_folderMap)) {
        // Each folder gets the chance to save again if loading switched it to virtual files.
        folder->saveIfSwitchedToVirtualFiles();
    }
    // The count covers every registered folder, across all accounts.
    return static_cast<int>(_folderMap.size());
}

void FolderMan::setupFoldersHelper(QSettings &settings, const QStringList &aliases, AccountState *accountState,
    const QStringList &ignoreKeys, bool backwardsCompatible, bool foldersWithPlaceholders)
{
    for (const auto &folderAlias : aliases) {
        settings.beginGroup(folderAlias);
        // The guard closes the alias group on every path, including each continue.
        const auto leave = qScopeGuard([&settings] { settings.endGroup(); });
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // A too-new alias is also kept in _additionalBlockedFolderAliases.
            _additionalBlockedFolderAliases.insert(folderAlias);
            continue;
        }
        FolderDefinition definition;
        // A definition that fails to load is skipped, with no folder created.
        if (!FolderDefinition::load(settings, folderAlias, &definition)) {
            continue;
        }
        const QString defaultJournalPath = definition.defaultJournalPath(accountState->account());
        // An empty journal path falls back to the default name for this account.
        if (definition.journalPath.isEmpty()) {
            definition.journalPath = defaultJournalPath;
        }

        // A journal path that does not start with '.' points outside the folder, so it is treated
        // as an old journal to move in.
        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            // The journal of an old version lies outside the folder: it moves in.
            const QString oldJournal = definition.journalPath;
            definition.journalPath = defaultJournalPath;
            // The alias is unregistered from the socket API before its journal files move.
            _socketApi->slotUnregisterPath(definition.alias);
            bool ok = true;
            // The SQLite database moves together with its -shm and -wal companions, each only if
            // it exists.
            for (const auto &suffix : { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") }) {
                if (QFile::exists(oldJournal + suffix)) {
                    // Each rename is always tried, and any failure makes ok false without stopping
                    // the others.
                    ok = QFile::rename(oldJournal + suffix, definition.localPath + QLatin1Char('/') + definition.journalPath + suffix) && ok;
                }
            }
            if (ok) {
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            } else {
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. One-time loss off sync settings possible.";
            }
            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
                continue;
            }
            auto *folder = addFolderInternal(definition, accountState, std::move(vfs));
            // On this path the folder is saved at once to record the new journal path. It is
            // neither scheduled nor announced here, unlike folders added below.
            folder->saveToSettings();
            continue;
        }

        // An "._sync_" journal that no longer exists is replaced by the default ".sync_" name, so
        // a fresh journal is not created under the old one.
        if (definition.journalPath.startsWith(QLatin1String("._sync_")) && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(definition.absoluteJournalPath())) {
            definition.journalPath = defaultJournalPath;
        }
        if (backwardsCompatible) {
            // Only folders of the backwards-compatible group have their journal database offered a
            // migration.
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());
        }
        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            continue;
        }
        // Read first: a folder upgrading its placeholders saves itself anew, without these keys.
        const bool placeholdersOfVersion1 =
            settings.value(versionC, 1).toInt() == 1 && settings.value(QStringLiteral("usePlaceholders"), false).toBool();
        auto *folder = addFolderInternal(definition, accountState, std::move(vfs));
        // Placeholder folders of settings version 1 become online-only at the root.
        if (placeholdersOfVersion1) {
            qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
            folder->setRootPinState(PinState::OnlineOnly);
        }
        if (backwardsCompatible) {
            folder->setSaveBackwardsCompatible(true);
        }
        if (foldersWithPlaceholders) {
            folder->setSaveInFoldersWithPlaceholders();
        }
        // Each loaded folder is queued through scheduleFolder, so its failure back-off applies.
        scheduleFolder(folder);
        emit folderSyncStateChange(folder);
    }
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    const auto processGroup = [&](const QString &name) {
        settings->beginGroup(name);
        // A group without a version counts as version 1.
        const int foldersVersion = settings->value(versionC, 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion();
        if (foldersVersion > 1) {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << foldersVersion;
            // A whole group of version 2 or more is recorded by its full path, for example
            // Accounts/<id>/Folders, and none of its folders are examined.
            deleteKeys->append(settings->group());
        } else {
            const auto aliases = settings->childGroups();
            for (const auto &alias : aliases) {
                settings->beginGroup(alias);
                const int folderVersion = settings->value(versionC, 1).toInt();
                // Within a version 1 group, any folder whose own version exceeds the supported
                // maximum is recorded by its full path.
                if (folderVersion > FolderDefinition::maxSettingsVersion()) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };
    const auto accountIds = settings->childGroups();
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        processGroup(foldersC);
        processGroup(multifoldersC);
        processGroup(foldersWithPlaceholdersC);
        settings->endGroup();
    }
}

int FolderMan::setupFoldersMigration()
{
    // Legacy folder files are looked for in the configuration directory, which is kept in
    // _folderConfigPath.
    _folderConfigPath = ConfigFile().configPath();
    qCInfo(lcFolderMan) << "Setup folders from" << _folderConfigPath;
    const QDir dir(_folderConfigPath);
    // Hidden files are listed too, but only regular files ending in .cfg.
    const auto files = dir.entryList({ QStringLiteral("*.cfg") }, QDir::Files | QDir::Hidden);
    const auto accounts = AccountManager::instance()->accounts();
    // The program's own settings file has the same extension; it is no folder file.
    const QString ownSettings = QFileInfo(ConfigFile().configFile()).canonicalFilePath();
    for (const auto &file : files) {
        // An empty canonical path, for a settings file that does not exist, matches nothing, so no
        // folder file is skipped in that case.
        if (!ownSettings.isEmpty() && QFileInfo(dir.filePath(file)).canonicalFilePath() == ownSettings) {
            continue;
        }
        // Each file is tried against every account. setupLegacyFolder reads only the part of the
        // file under that account's id.
        for (const auto &accountState : accounts) {
            setupLegacyFolder(dir.filePath(file), accountState.data());
        }
    }
    emit folderListChanged(_folderMap);
    return static_cast<int>(_folderMap.size());
}

void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    // Unreadable files, files without groups and calls without an account all return before
    // anything is created.
    if (!QFileInfo(fileNamePath).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }
    const QString accountId = accountState->account()->id();
    settings.beginGroup(accountsC);
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    // Both groups stay open until the two endGroup calls at the end of this method.
    settings.beginGroup(accountId);

    const auto importGroup = [&](const QString &name) {
        settings.beginGroup(name);
        const auto aliases = settings.childGroups();
        if (aliases.isEmpty()) {
            qCDebug(lcFolderMan) << "There are no" << name << "to migrate from account" << accountId;
        }
        for (const auto &alias : aliases) {
            settings.beginGroup(alias);
            const auto leave = qScopeGuard([&settings] { settings.endGroup(); });
            qCDebug(lcFolderMan) << "try to migrate" << name << "alias:" << alias;
            const QString localPath = settings.value(QStringLiteral("localPath")).toString();
            const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
            const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
            // An entry missing any of the local path, target path or journal path is skipped.
            if (localPath.isEmpty()) {
                qCDebug(lcFolderMan) << "localPath is empty";
                continue;
            }
            if (targetPath.isEmpty()) {
                qCDebug(lcFolderMan) << "targetPath is empty";
                continue;
            }
            if (journalPath.isEmpty()) {
                qCDebug(lcFolderMan) << "journalPath is empty";
                continue;
            }
            qCDebug(lcFolderMan) << name << "located at" << localPath;
            FolderDefinition definition;
            definition.alias = alias;
            definition.localPath = FolderDefinition::prepareLocalPath(localPath);
            definition.journalPath = journalPath;
            definition.targetPath = FolderDefinition::prepareTargetPath(targetPath);
            definition.paused = settings.value(QStringLiteral("paused"), false).toBool();
            definition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
            // An unknown mode string leaves the definition's default mode and logs it.
            const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), false).toString();
            if (const auto mode = Vfs::modeFromString(modeText)) {
                definition.virtualFilesMode = *mode;
            } else {
                qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
            }
            qCDebug(lcFolderMan) << "folderDefinition.alias" << definition.alias;
            qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << definition.virtualFilesMode;

            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
                continue;
            }
            auto *folder = addFolderInternal(definition, accountState, std::move(vfs));

            bool ok = false;
            // If reading the journal's list fails, this is logged and migration goes on with
            // whatever list was returned.
            auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok) {
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            }
            // The journal's blacklist and the file's blackList key are merged. Each path is
            // migrated, then the key is removed from the legacy file.
            blackList.append(settings.value(QStringLiteral("blackList")).toStringList());
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const auto &path : std::as_const(blackList)) {
                    folder->migrateBlackListPath(path);
                }
                settings.remove(QStringLiteral("blackList"));
            }
            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            // This writes the key removal back to the legacy file straight away.
            settings.sync();
            scheduleFolder(folder);
            emit folderSyncStateChange(folder);
        }
        settings.endGroup();
    };
    // Placeholder folders are imported before plain ones.
    importGroup(foldersWithPlaceholdersC);
    importGroup(foldersC);
    settings.endGroup();
    settings.endGroup();
}

} // namespace TWC
