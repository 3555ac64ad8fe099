/*
 * Tests the start-up configuration migration: the version migration of the settings file, with its
 * backups, dropped accounts, stored versions and downgrade warning, and the move of older builds'
 * configuration folders into the current one. `initTestCase` points `QStandardPaths` and
 * `ConfigFile` at a temporary home, and `init` empties the configuration folder and removes both
 * old folders, so no row sees another row's files. `testVersionMigration` writes one settings file
 * per entry of `migrationCases`, runs `migrateVersion` with a callback that checks and answers the
 * warning box, then compares the backups, settings and autostart entry. `testFolderMove` fills
 * three folders with files whose content names their origin and runs `moveLegacyConfigFolders`
 * twice, so the second run can be checked to move nothing.
 */
#include "app/configmigration.h"

#include "config/configfile.h"
#include "config/theme.h"

#include "logcapture.h"
#include "tempfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace TWC;

namespace {

// Path of the settings file `ConfigFile` uses, which lies in the temporary home once
// `initTestCase` has run.
QString settingsFile()
{
    return ConfigFile().configFile();
}

QString configFolder()
{
    // `configPath` is joined with a separator below, so its last character is dropped; joining
    // with '/' then gives single separators and matches `canonicalFilePath` comparisons.
    QString path = ConfigFile().configPath();
    path.chop(1);
    return path;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Parent folders are created first, because `init` removes the old folders that rows write
    // into.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when the file opened and every byte was written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Empties a folder, links included, without following links.
void emptyFolder(const QString &path)
{
    QDir dir(path);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &entry : entries) {
        // Links are removed as files, so a link left where an old folder was is never followed
        // into the configuration folder it points at.
        if (entry.isSymLink() || !entry.isDir()) {
            QFile::remove(entry.filePath());
        } else {
            QDir(entry.filePath()).removeRecursively();
        }
    }
}

// An old folder may be a link to the configuration folder left by an earlier row: the link is
// removed, not its target.
void removePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        QFile::remove(path);
    } else if (info.isDir()) {
        QDir(path).removeRecursively();
    }
}

// Sorted by name, so backups line up with `backedUp`, e.g. "legacy.cfg.backup_…" before
// "ostriva-fenwyke-next.cfg.backup_…".
QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.backup_*") }, QDir::Files, QDir::Name);
}

// One settings file of another (or the same) version, the answer to the downgrade warning,
// and what the migration then backs up, removes and stores.
struct MigrationCase
{
    QString version; // the version that last wrote the settings file; empty: none stored
    QString previous; // the version before it
    // Written as `showConfigBackupWarning` even when false.
    bool showWarning = false;
    bool newerAccounts = false; // the accounts group has a newer format: it must go
    QString otherCfg; // another "*.cfg" file in the configuration folder
    QString answer; // the button pressed on the warning
    // Expected:
    bool migrated = false;
    QStringList backedUp; // the files of which a backup exists
    QStringList warning; // texts of the warning; empty: it is not shown
    // Whether "Accounts/0/url" is still in the settings file afterwards.
    bool accountsKept = true;
    // Expected `clientVersion` and `clientPreviousVersion` after the migration; empty means none
    // stored.
    QString storedVersion;
    QString storedPrevious;
};

// Each row names only the fields it sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const QList<QPair<const char *, MigrationCase>> &migrationCases()
{
    // Base name of the settings file, which is also the start of its backup's name.
    static const QString settings = QStringLiteral("ostriva-fenwyke-next.cfg");
    // The running version: a file written by it needs no migration, so "same version" expects no
    // backup.
    static const QString running = Theme::instance()->version();
    // Static, so the index each `_data` row stores points at the same entry when the test runs;
    // "newer, Quit" still expects a backup but keeps 40.0.0 stored and returns false.
    static const QList<QPair<const char *, MigrationCase>> cases {
        { "same version", { .version = running, .previous = QStringLiteral("3.0.0"), .storedVersion = running,
                              .storedPrevious = QStringLiteral("3.0.0") } },
        { "older version", { .version = QStringLiteral("3.2.1"), .previous = QStringLiteral("3.2.0"), .migrated = true,
                               .backedUp = { settings }, .storedVersion = running, .storedPrevious = QStringLiteral("3.2.1") } },
        { "no version stored", { .migrated = true, .backedUp = { settings }, .storedVersion = running } },
        { "newer, warning off: no question",
            { .version = QStringLiteral("40.0.0"), .previous = QStringLiteral("40.0.0"), .newerAccounts = true,
                .migrated = true, .backedUp = { settings }, .accountsKept = false, .storedVersion = running,
                .storedPrevious = QStringLiteral("40.0.0") } },
        { "newer, Continue",
            { .version = QStringLiteral("40.0.0"), .previous = QStringLiteral("40.0.0"), .showWarning = true,
                .newerAccounts = true, .answer = QStringLiteral("Continue"), .migrated = true, .backedUp = { settings },
                .warning = { QStringLiteral("configured in newer versions"), QStringLiteral("<b>deleting these settings</b>") },
                .accountsKept = false, .storedVersion = running, .storedPrevious = QStringLiteral("40.0.0") } },
        { "newer, Quit",
            { .version = QStringLiteral("40.0.0"), .previous = QStringLiteral("40.0.0"), .showWarning = true,
                .newerAccounts = true, .answer = QStringLiteral("Quit"), .backedUp = { settings },
                .warning = { QStringLiteral("configured in newer versions") }, .storedVersion = QStringLiteral("40.0.0"),
                .storedPrevious = QStringLiteral("40.0.0") } },
        { "older with a second settings file, Continue",
            { .version = QStringLiteral("3.2.1"), .previous = QStringLiteral("3.2.0"), .showWarning = true,
                .otherCfg = QStringLiteral("legacy.cfg"), .answer = QStringLiteral("Continue"), .migrated = true,
                .backedUp = { QStringLiteral("legacy.cfg"), settings },
                .warning = { QStringLiteral("configured in older versions"), QStringLiteral("<b>ignoring these settings</b>") },
                .storedVersion = running, .storedPrevious = QStringLiteral("3.2.1") } },
    };
    return cases;
}
#pragma GCC diagnostic pop

} // namespace

class TestConfigMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        // Test mode keeps `QStandardPaths`, including the autostart folder checked later, away
        // from the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
    }

    void init()
    {
        // Without this, backups and links left by the previous row would be counted again.
        emptyFolder(configFolder());
        removePath(ConfigMigration::genericConfigFolder());
        removePath(ConfigMigration::appDataFolder());
    }

    void testVersionMigration_data()
    {
        // Rows carry only an index, which the test looks up in `migrationCases`.
        QTest::addColumn<int>("index");
        for (int i = 0; i < migrationCases().size(); ++i) {
            QTest::newRow(migrationCases().at(i).first) << i;
        }
    }

    void testVersionMigration()
    {
        QFETCH(int, index);
        const MigrationCase &row = migrationCases().at(index).second;
        const QString otherCfg = configFolder() + QLatin1Char('/') + row.otherCfg;
        {
            // Scoped, so `QSettings` writes and closes the file before the migration reads it.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            if (!row.version.isEmpty()) {
                settings.setValue(QStringLiteral("clientVersion"), row.version);
            }
            if (!row.previous.isEmpty()) {
                settings.setValue(QStringLiteral("clientPreviousVersion"), row.previous);
            }
            settings.setValue(QStringLiteral("showConfigBackupWarning"), row.showWarning);
            // These three are set so the test can check afterwards that migration cleared the
            // update state and turned the deletion prompt off.
            settings.setValue(QStringLiteral("promptDeleteAllFiles"), true);
            settings.setValue(QStringLiteral("Updater/updateAvailable"), QStringLiteral("40.0.1"));
            settings.setValue(QStringLiteral("Updater/updateSegment"), 7);
            // 14 marks the newer accounts format the migration must remove; 13 is one it keeps.
            settings.setValue(QStringLiteral("Accounts/version"), row.newerAccounts ? 14 : 13);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
            settings.sync();
        }
        if (!row.otherCfg.isEmpty()) {
            QVERIFY(writeFile(otherCfg, "[General]\nlegacyMarker=1\n"));
        }
        // Snapshots taken before the migration, compared with the backups and with files that must
        // stay unchanged.
        const QByteArray otherBefore = readFile(otherCfg);
        const QByteArray settingsBefore = readFile(settingsFile());

        TestUtils::LogCapture log;
        QString shownText;
        bool answered = false;
        bool declined = false;
        // The callback runs only when the warning is shown, so `shownText` stays empty otherwise;
        // `declined` is expected true only for a "Quit" answer.
        const bool migrated = ConfigMigration::migrateVersion([&](QMessageBox &box) {
            shownText = box.text();
            QCOMPARE(box.windowTitle(), QStringLiteral("OstrivaDoduvozIred"));
            QCOMPARE(box.icon(), QMessageBox::Warning);
            QVERIFY(box.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
            const auto buttons = box.buttons();
            QCOMPARE(buttons.size(), 2);
            QCOMPARE(buttons.at(0)->text(), QStringLiteral("Quit"));
            QCOMPARE(box.buttonRole(buttons.at(0)), QMessageBox::AcceptRole);
            QCOMPARE(buttons.at(1)->text(), QStringLiteral("Continue"));
            QCOMPARE(box.buttonRole(buttons.at(1)), QMessageBox::DestructiveRole);
            // Answered as a user would: on the shown box, by its button.
            QTimer::singleShot(0, &box, [&box, &row, &answered] {
                for (auto *button : box.buttons()) {
                    if (button->text() == row.answer && button->isVisible()) {
                        QTest::mouseClick(button, Qt::LeftButton);
                        answered = true;
                    }
                }
                if (!answered) {
                    box.reject();
                }
            });
            box.exec();
        }, &declined);
        QCOMPARE(migrated, row.migrated);
        // `declined` must report "Quit" and nothing else, and a button must have been clicked
        // whenever the row names one.
        QCOMPARE(declined, row.answer == QLatin1String("Quit"));
        QCOMPARE(answered, !row.answer.isEmpty());
        for (const auto &text : row.warning) {
            QVERIFY2(shownText.contains(text), qPrintable(shownText));
        }
        // The warning is shown exactly when the row lists texts for it.
        QCOMPARE(shownText.isEmpty(), row.warning.isEmpty());

        // Backups are exact copies named after the version that wrote the file.
        const auto backups = backupsIn(configFolder());
        QCOMPARE(backups.size(), row.backedUp.size());
        for (int i = 0; i < backups.size(); ++i) {
            const QString &backup = backups.at(i);
            QVERIFY2(backup.startsWith(row.backedUp.at(i) + QStringLiteral(".backup_")), qPrintable(backup));
            const QString suffix = row.version.isEmpty() ? QString() : QStringLiteral("_") + row.version;
            QVERIFY2(backup.endsWith(suffix), qPrintable(backup));
            // 8 is the length of ".backup_"; the 15 characters before the version suffix are
            // checked only by count, e.g. "legacy.cfg" gives 10 + 8 + 15 + 6 ("_3.2.1") = 39.
            QCOMPARE(backup.size(), row.backedUp.at(i).size() + 8 + 15 + suffix.size());
            // Taken after the update state was cleared, but with every setting of the other
            // version in it, the ones about to be removed too.
            const QByteArray content = readFile(configFolder() + QLatin1Char('/') + backup);
            if (row.backedUp.at(i) == row.otherCfg) {
                QCOMPARE(content, otherBefore);
            } else {
                QVERIFY(content.contains(QByteArray("[Accounts]\n0\\url=https://cloud.example.org\nversion=")
                    + (row.newerAccounts ? "14" : "13")));
                // Rows without a stored version have no `clientVersion` line to look for.
                QVERIFY(content.contains(QByteArray("clientVersion=") + row.version.toUtf8()) || row.version.isEmpty());
            }
            if (!row.warning.isEmpty()) {
                // The warning names each backup by its full path.
                QVERIFY2(shownText.contains(configFolder() + QLatin1Char('/') + backup), qPrintable(shownText));
            }
        }

        ConfigFile cfg;
        QCOMPARE(cfg.clientVersionString(), row.storedVersion);
        QCOMPARE(cfg.clientPreviousVersionString(), row.storedPrevious);
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("Accounts/0/url")), row.accountsKept);
        // A backup exists only when migration ran, even on "Quit", and then these settings are
        // rewritten whatever the answer.
        if (!row.backedUp.isEmpty()) {
            // Whatever the answer: the update state is gone, the launch setting stored, the
            // deletion prompt off.
            QVERIFY(!settings.contains(QStringLiteral("Updater/updateAvailable")));
            QCOMPARE(settings.value(QStringLiteral("launchOnSystemStartup")).toString(), QStringLiteral("true"));
            QCOMPARE(settings.value(QStringLiteral("promptDeleteAllFiles")).toString(), QStringLiteral("false"));
            // The next login starts the program with this configuration folder, not the default one.
            const QString entry = QString::fromUtf8(readFile(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop")));
            // The quoting and "--background" are matched literally, so the entry's `Exec` line
            // must have exactly this form.
            const QString exec = QStringLiteral(" --background \"--confdir\" \"%1\"\n").arg(configFolder());
            QVERIFY2(entry.contains(exec), qPrintable(entry));
        }
        // No backup means no migration: the file is unchanged byte for byte.
        if (row.backedUp.isEmpty()) {
            QCOMPARE(readFile(settingsFile()), settingsBefore);
        }
        if (!row.otherCfg.isEmpty()) {
            // Never renamed onto the existing settings file: left as it was, with a warning.
            QCOMPARE(readFile(otherCfg), otherBefore);
            QVERIFY(!settings.contains(QStringLiteral("legacyMarker")));
            // The second ".cfg" file is left alone and logged instead of replacing the current
            // settings.
            QVERIFY(log.contains(QStringLiteral("Failed to rename configuration file from")));
        }
        // The removal is logged exactly when the accounts group was dropped.
        QCOMPARE(log.contains(QStringLiteral("Migration: removed")), !row.accountsKept);
    }

    // The folder an older build kept below the generic configuration location is taken over
    // before the first settings file exists, with a link left in its place; the
    // application-data folder only when it holds an older build's settings file; nothing
    // moves onto a file of the configuration folder, and a second start moves nothing.
    void testFolderMove_data()
    {
        QTest::addColumn<QStringList>("generic"); // files in the generic location's old folder
        QTest::addColumn<QStringList>("appData"); // files in the application-data folder
        QTest::addColumn<QStringList>("config"); // files in the configuration folder
        QTest::addColumn<QString>("moved"); // "generic", "appData" or "" (nothing)
        QTest::addColumn<QStringList>("keptInOld"); // files that stay in the old folder

        // In the last row "sync-exclude.lst" already exists in the configuration folder, so that
        // file stays in the old folder, the settings file moves, and the old folder is not
        // replaced by a link.
        const QString cfg = QStringLiteral("ostriva-fenwyke-next.cfg");
        const QString log = QStringLiteral("ostriva-fenwyke-next_sync.log");
        QTest::newRow("generic folder") << QStringList { cfg, QStringLiteral("sync-exclude.lst") } << QStringList()
                                        << QStringList() << QStringLiteral("generic") << QStringList();
        QTest::newRow("generic before application data") << QStringList { cfg } << QStringList { cfg, log } << QStringList()
                                                         << QStringLiteral("generic") << QStringList();
        QTest::newRow("application data with old settings") << QStringList() << QStringList { cfg, log } << QStringList()
                                                            << QStringLiteral("appData") << QStringList();
        QTest::newRow("application data without settings") << QStringList() << QStringList { log } << QStringList()
                                                           << QString() << QStringList();
        QTest::newRow("settings exist already") << QStringList { cfg } << QStringList { cfg } << QStringList { cfg }
                                                << QString() << QStringList();
        QTest::newRow("files one by one, none onto an existing one")
            << QStringList { cfg, QStringLiteral("sync-exclude.lst") } << QStringList()
            << QStringList { QStringLiteral("sync-exclude.lst") } << QStringLiteral("generic")
            << QStringList { QStringLiteral("sync-exclude.lst") };
    }

    void testFolderMove()
    {
        QFETCH(QStringList, generic);
        QFETCH(QStringList, appData);
        QFETCH(QStringList, config);
        QFETCH(QString, moved);
        QFETCH(QStringList, keptInOld);
        const QString genericFolder = ConfigMigration::genericConfigFolder();
        const QString appDataFolder = ConfigMigration::appDataFolder();
        // Each file's content is its origin and name, e.g. "generic ostriva-fenwyke-next.cfg", so
        // a read shows which folder it came from.
        const auto fill = [](const QString &folder, const QStringList &files, const QByteArray &origin) {
            for (const auto &file : files) {
                QVERIFY(writeFile(folder + QLatin1Char('/') + file, QByteArray(origin + ' ' + file.toUtf8())));
            }
        };
        fill(genericFolder, generic, "generic");
        fill(appDataFolder, appData, "appData");
        fill(configFolder(), config, "config");

        // Run twice: only the first run may log a migration, and the second must leave the same
        // result.
        for (int start = 1; start <= 2; ++start) {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.application"), true);
            ConfigMigration::moveLegacyConfigFolders();
            QCOMPARE(log.contains(QStringLiteral("Migrating old config from")), start == 1 && !moved.isEmpty());
            // After each run the application name must equal the theme's `appName`.
            QCOMPARE(QCoreApplication::applicationName(), Theme::instance()->appName());

            // What was in the configuration folder stays as it was.
            for (const auto &file : config) {
                QCOMPARE(readFile(configFolder() + QLatin1Char('/') + file), QByteArray("config " + file.toUtf8()));
            }
            // When nothing moved, these hold the application-data values but are used only inside
            // the guard below.
            const QString oldFolder = moved == QLatin1String("generic") ? genericFolder : appDataFolder;
            const QStringList movedFiles = moved == QLatin1String("generic") ? generic : appData;
            if (!moved.isEmpty()) {
                for (const auto &file : movedFiles) {
                    // Files already in the configuration folder are never overwritten by moved
                    // ones; they were checked above.
                    if (!config.contains(file)) {
                        QCOMPARE(readFile(configFolder() + QLatin1Char('/') + file), QByteArray(moved.toUtf8() + ' ' + file.toUtf8()));
                    }
                }
                if (keptInOld.isEmpty()) {
                    // Renamed as a whole: a link to the configuration folder in its place.
                    QVERIFY(QFileInfo(oldFolder).isSymLink());
                    QCOMPARE(QFileInfo(oldFolder).canonicalFilePath(), QFileInfo(configFolder()).canonicalFilePath());
                } else {
                    QVERIFY(!QFileInfo(oldFolder).isSymLink());
                    for (const auto &file : keptInOld) {
                        QCOMPARE(readFile(oldFolder + QLatin1Char('/') + file), QByteArray(moved.toUtf8() + ' ' + file.toUtf8()));
                    }
                }
            }
            // A folder that was not taken over keeps its files.
            if (moved != QLatin1String("generic")) {
                for (const auto &file : generic) {
                    QCOMPARE(readFile(genericFolder + QLatin1Char('/') + file), QByteArray("generic " + file.toUtf8()));
                }
            }
            if (moved != QLatin1String("appData")) {
                for (const auto &file : appData) {
                    QCOMPARE(readFile(appDataFolder + QLatin1Char('/') + file), QByteArray("appData " + file.toUtf8()));
                }
            }
            // With nothing to take over and an empty configuration folder, the move itself creates
            // no settings file.
            if (moved.isEmpty() && config.isEmpty()) {
                QVERIFY(!QFile::exists(settingsFile()));
            }
        }
    }
};

QTEST_MAIN(TestConfigMigration)
#include "test_configmigration.moc"
