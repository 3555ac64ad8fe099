/*
 * Takes over configuration left by older builds and migrates settings across versions.
 * moveLegacyConfigFolders runs only while no settings file exists. It moves the generic-config
 * folder, and the app-data folder when that holds an old settings file, into ConfigFile's
 * configPath through moveConfigFolder. moveConfigFolder renames the whole folder and leaves a
 * link, or else moves plain files. migrateVersion asks ConfigFile whether a migration is due and
 * collects keys to delete or ignore from AccountManager and FolderMan. It then backs up and
 * renames the .cfg files, shows downgradeWarning when needed, removes the delete keys and stamps
 * the new version. The application name is set on every return path of moveLegacyConfigFolders,
 * since AppDataLocation depends on it.
 */
#include "app/configmigration.h"

#include "accounts/accountmanager.h"
#include "app/application.h"
#include "folders/folderman.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    // Translation context shared with Application's texts, so these strings are looked up under
    // that context.
    const char trContextC[] = "TWC::Application";

    // Strips trailing slashes but keeps a lone "/": "/a/b//" becomes "/a/b", and "/" stays "/".
    QString withoutTrailingSlash(QString path)
    {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }

    // Compares resolved real paths, so a link and its target count as the same folder. A first
    // path that does not exist gives an empty canonical path and never matches.
    bool sameFolder(const QString &a, const QString &b)
    {
        const QString canonicalA = QFileInfo(a).canonicalFilePath();
        return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
    }

    // Moves each plain file, hidden and system ones included but no subfolders. Any name present
    // in the new folder is skipped, even as a dangling link, which QFileInfo::exists alone would
    // miss. Failures are logged and the loop goes on.
    void moveFilesOneByOne(const QString &oldFolder, const QString &newFolder)
    {
        const QStringList files = QDir(oldFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        qCDebug(lcApplication) << "Will move the individual files" << files;
        for (const auto &name : files) {
            const QString target = newFolder + QLatin1Char('/') + name;
            // What the configuration folder holds already is newer than what an old build left.
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
                qCDebug(lcApplication) << "Fallback move of " << name << "also failed: it exists in the new folder already";
                continue;
            }
            if (!QFile::rename(oldFolder + QLatin1Char('/') + name, target)) {
                qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
            }
        }
    }
}

QString ConfigMigration::genericConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ostriva-fenwyke-next");
}

// Sets the application name first, because AppDataLocation is built from it; the name stays set
// for the rest of the run.
QString ConfigMigration::appDataFolder()
{
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void ConfigMigration::moveConfigFolder(const QString &oldFolder)
{
    const QString oldPath = withoutTrailingSlash(oldFolder);
    if (oldPath.isEmpty() || !QFileInfo(oldPath).isDir()) {
        return;
    }
    const QString newPath = withoutTrailingSlash(ConfigFile().configPath());
    // A link an earlier move left, or a folder that is the configuration folder already.
    if (sameFolder(oldPath, newPath)) {
        return;
    }
    qCDebug(lcApplication) << "Migrating old config from" << oldPath << "to" << newPath;

    // An empty configuration folder (made by an option or a log folder set-up) makes way;
    // one with anything in it stays, and the files come one by one.
    if (QFileInfo(newPath).isDir() && !QFileInfo(newPath).isSymLink()) {
        // rmdir fails on a folder that is not empty, which then makes the rename below fail and
        // leads to the file-by-file fallback.
        QDir().rmdir(newPath);
    }
    // After a successful rename, the link at the old path points to the new folder, so on the next
    // start sameFolder sees both as one and returns early.
    if (QDir().rename(oldPath, newPath)) {
        if (!QFile::link(newPath, oldPath)) {
            qCDebug(lcApplication) << "Could not leave a link to" << newPath << "at" << oldPath;
        }
        return;
    }
    qCDebug(lcApplication).nospace() << "Failed to move the old config directory to its new location (" << oldPath
                                     << " to " << newPath << ")";
    // The target is created when it is missing, and files are moved only into a folder that
    // exists.
    if (QFileInfo(newPath).isDir() || QDir().mkpath(newPath)) {
        moveFilesOneByOne(oldPath, newPath);
    }
}

void ConfigMigration::moveLegacyConfigFolders()
{
    // Builds a new ConfigFile on each call, so the check after the first move sees a settings file
    // that move brought in.
    const auto settingsExist = [] { return QFileInfo::exists(ConfigFile().configFile()); };
    if (settingsExist()) {
        QCoreApplication::setApplicationName(Theme::instance()->appName());
        return;
    }
    moveConfigFolder(genericConfigFolder());

    // Only a folder that holds the settings of an older build is taken over: this build keeps
    // other data there (the sync-run logs).
    const QString dataFolder = appDataFolder();
    // Skipped when the first move already brought a settings file.
    if (!settingsExist() && QFileInfo(dataFolder + QLatin1Char('/') + Theme::instance()->configFileName()).isFile()) {
        moveConfigFolder(dataFolder);
    }
    QCoreApplication::setApplicationName(Theme::instance()->appName());
}

// The box has no parent and the caller owns it. Quit is added before Continue, and migrateVersion
// takes the second entry of buttons() as Continue.
std::unique_ptr<QMessageBox> ConfigMigration::downgradeWarning(bool newerVersion, bool deleting, const QStringList &backupFiles)
{
    const QString version = newerVersion ? QCoreApplication::translate(trContextC, "newer", "newer software version")
                                         : QCoreApplication::translate(trContextC, "older", "older software version");
    const QString action = deleting ? QCoreApplication::translate(trContextC, "deleting")
                                    : QCoreApplication::translate(trContextC, "ignoring");
    const QString text = QCoreApplication::translate(trContextC,
        "Some settings were configured in %1 versions of this client and use features that are not available in "
        "this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The current configuration file "
        "was already backed up to <i>%3</i>.")
                             .arg(version, action, backupFiles.join(QStringLiteral("<br>")));
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("OstrivaDoduvozIred"), text,
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->addButton(QCoreApplication::translate(trContextC, "Quit"), QMessageBox::AcceptRole);
    box->addButton(QCoreApplication::translate(trContextC, "Continue"), QMessageBox::DestructiveRole);
    return box;
}

// Sets ConfigFile's migration phase: Done when no migration is due, SettingsMigration while one
// runs. declined is cleared first, so it is false on every path that does not quit.
bool ConfigMigration::migrateVersion(const Asker &asker, bool *declined)
{
    if (declined) {
        *declined = false;
    }
    ConfigFile cfg;
    if (!cfg.shouldTryToMigrate()) {
        qCInfo(lcApplication) << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        cfg.setMigrationPhase(ConfigFile::Done);
        return false;
    }
    cfg.setMigrationPhase(ConfigFile::SettingsMigration);

    QStringList deleteKeys;
    QStringList ignoreKeys;
    // Both managers append to the same two lists: keys to delete and keys to ignore.
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    qCDebug(lcApplication) << "Migration is in progress:" << cfg.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    cfg.cleanUpdaterConfiguration();

    // Reads the start-up flag, writes it back and passes it to Application::setLaunchOnStartup.
    const bool launchOnStartup = cfg.launchOnSystemStartup();
    cfg.setLaunchOnSystemStartup(launchOnStartup);
    Application::setLaunchOnStartup(launchOnStartup);

    cfg.setPromptDeleteFiles(false);

    // Every settings file is backed up; a legacy one is adopted when none exists yet.
    QStringList backupFiles;
    const QString configPath = cfg.configPath();
    const QString settingsFile = cfg.configFile();
    // QFile::rename does not overwrite, so a differently named .cfg file is adopted only while no
    // settings file exists; otherwise a warning is logged. Every file is backed up either way.
    const QStringList cfgFiles = QDir(configPath).entryList({ QStringLiteral("*.cfg") }, QDir::Files, QDir::Unsorted);
    for (const auto &name : cfgFiles) {
        backupFiles.append(cfg.backup(name));
        const QString path = configPath + name;
        if (path != settingsFile && !QFile::rename(path, settingsFile)) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << path << "to" << settingsFile;
        }
    }

    // Shown only when the configuration asks for the warning and at least one backup was made.
    if (cfg.showConfigBackupWarning() && !backupFiles.isEmpty()) {
        const auto box = downgradeWarning(cfg.isDowngrade(), !deleteKeys.isEmpty(), backupFiles);
        const QAbstractButton *continueButton = box->buttons().value(1);
        if (asker) {
            asker(*box);
        } else if (Application::hasScreen()) {
            box->exec();
        } else {
            qCCritical(lcApplication).noquote() << box->windowTitle() << "-" << box->text()
                                                << "- nobody can answer on this platform, quitting";
        }
        // clickedButton is null when the box was never answered, so an unanswered box counts as
        // Quit too.
        if (box->clickedButton() != continueButton) {
            if (declined) {
                *declined = true;
            }
            // The quit is queued, so it takes effect only once the event loop runs; until then the
            // caller must keep from writing settings.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        // The group is opened and closed at once, leaving the settings object at top level so that
        // keys are removed by their full paths.
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const auto &key : std::as_const(deleteKeys)) {
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
            settings->remove(key);
        }
        settings->sync();
    }

    // Stamps the previous version again, then the running build's version, so the next start sees
    // no version change.
    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    cfg.setClientVersionString(Theme::instance()->version());
    return true;
}

} // namespace TWC
