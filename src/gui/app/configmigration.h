#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMessageBox;

namespace TWC {

// The start-up steps that take over a configuration left by another build: an old
// configuration folder is moved into place (a link left behind), and a settings file last
// written by another version is backed up and migrated, after asking before a downgrade
// loses settings. Stateless; the application runs it once per start of the primary instance.
class ConfigMigration
{
public:
    // How the downgrade warning is answered: it returns once the box was answered (or not).
    // The default runs it modally; where nobody can answer it, it is left unanswered,
    // which quits.
    using Asker = std::function<void(QMessageBox &box)>;

    // The configuration folder of older builds below the generic configuration location.
    [[nodiscard]] static QString genericConfigFolder();
    // The application-data folder, where older builds kept their configuration.
    [[nodiscard]] static QString appDataFolder();

    // Moves `oldFolder` to the configuration folder and leaves a link to it at the old place;
    // when the folder cannot be renamed, its plain files are moved one by one, none onto a
    // file that exists already.
    static void moveConfigFolder(const QString &oldFolder);
    // Before the first settings file of this configuration folder exists: takes over the
    // folder under the generic configuration location, or else the application-data folder
    // when it holds a settings file of an older build. Does nothing once a settings file exists.
    static void moveLegacyConfigFolders();

    // Migrates a settings file last written by another version; true when it did, false when
    // none was needed or the user chose to quit (the quit is then scheduled, and `declined`
    // set: nothing may write the settings back before the program ends).
    static bool migrateVersion(const Asker &asker = {}, bool *declined = nullptr);

    // The downgrade warning: a fixed-size warning box with "Quit" and "Continue".
    [[nodiscard]] static std::unique_ptr<QMessageBox> downgradeWarning(bool newerVersion, bool deleting,
        const QStringList &backupFiles);
};

} // namespace TWC
