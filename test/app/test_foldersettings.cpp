// Folders restored from the settings file at start-up and written back: the folder groups,
// escaped aliases, settings of newer versions, journals kept outside the folder and the
// folder files of older versions.

#include "accountfixture.h"
#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "logcapture.h"
#include "tempfolder.h"

#include "config/configfile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {
using Keys = QList<QPair<QString, QVariant>>;

// "%L" in a value stands for the test's folder of local folders.
struct SettingsRow
{
    Keys stored {}; // below Accounts/1/
    QMap<QString, QString> loaded {}; // alias -> local folder name
    QMap<QString, QString> savedIn {}; // alias -> the group the folder is saved in afterwards
    // Keys backwardMigrationSettingsKeys must report for deletion and for ignoring, as full paths
    // from the settings root such as Accounts/1/Folders.
    QStringList deleteKeys {};
    QStringList ignoreKeys {};
    // Substrings the captured log must contain after loading.
    QStringList logLines {};
    // Aliases a newly added folder must not receive, even though no loaded folder holds them.
    QStringList blockedAliases {};
};
} // namespace
Q_DECLARE_METATYPE(SettingsRow)

class TestFolderSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Members are destroyed in reverse order, so the folder manager goes before the server and the
    // keychain stub, and the temporary home, declared first, outlasts them all.
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<FolderMan> _folderMan;

    // Parent of the x, y and z folders made in initTestCase; the %L marker in stored values
    // expands to it.
    QString localRoot() const { return _home.filePath(QStringLiteral("local")); }

    // Clears the three folder groups of account 1 first, so a row never sees folders left by the
    // row before, then writes the row's keys under Accounts/1/.
    void writeSettings(const Keys &keys)
    {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->remove(QStringLiteral("1/Folders"));
        settings->remove(QStringLiteral("1/Multifolders"));
        settings->remove(QStringLiteral("1/FoldersWithPlaceholders"));
        for (const auto &[key, value] : keys) {
            QVariant v = value;
            // Only strings can carry %L; numbers and booleans, such as version 14 or
            // usePlaceholders true, are written unchanged.
            if (v.typeId() == QMetaType::QString) {
                v = v.toString().replace(QStringLiteral("%L"), localRoot());
            }
            settings->setValue(QStringLiteral("1/") + key, v);
        }
        // Writes the values out before the folder manager reads them.
        settings->sync();
    }

private slots:
    // Order matters: test paths and the temporary configuration come first, the server must run
    // before the account is made against it, and the account must get id 1 because every row's
    // keys live under Accounts/1.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY(_server->isRunning());
        _folderMan = std::make_unique<FolderMan>();
        auto account = AccountFixture::makeAccount(*_server);
        AccountManager::instance()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("1"));
        // The local folders the rows point at exist on disk before any row loads them.
        for (const auto *name : { "x", "y", "z" }) {
            QVERIFY(QDir().mkpath(localRoot() + QLatin1Char('/') + QLatin1String(name)));
        }
    }

    void cleanupTestCase()
    {
        // The folder manager is released before the account manager is shut down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void testLoadAndSave_data()
    {
        QTest::addColumn<SettingsRow>("row");
        const QString folders = QStringLiteral("Folders");
        const QString multi = QStringLiteral("Multifolders");
        const QString placeholders = QStringLiteral("FoldersWithPlaceholders");

        // The stored group name carries __SLASH__ and __COLON__; the folder loads under the alias
        // My/Docs:1 and is saved back under the escaped name.
        QTest::newRow("escaped alias")
            << SettingsRow { .stored = { { QStringLiteral("Folders/My__SLASH__Docs__COLON__1/localPath"), QStringLiteral("%L/x") },
                                 { QStringLiteral("Folders/My__SLASH__Docs__COLON__1/targetPath"), QStringLiteral("Docs/") } },
                   .loaded = { { QStringLiteral("My/Docs:1"), QStringLiteral("x") } },
                   .savedIn = { { QStringLiteral("My__SLASH__Docs__COLON__1"), folders } } };
        // Folder a has an empty localPath and is dropped with a log line; only b loads, so
        // setupFolders must return 1.
        QTest::newRow("an empty local path is no folder")
            << SettingsRow { .stored = { { QStringLiteral("Folders/a/localPath"), QString() },
                                 { QStringLiteral("Folders/a/targetPath"), QStringLiteral("/") },
                                 { QStringLiteral("Folders/b/localPath"), QStringLiteral("%L/y") } },
                   .loaded = { { QStringLiteral("b"), QStringLiteral("y") } },
                   .savedIn = { { QStringLiteral("b"), folders } },
                   .logLines = { QStringLiteral("without a local path") } };
        // m1 and m2 share local folder z with different targets; both load and both are saved back
        // into Multifolders.
        QTest::newRow("two folders on one path stay in Multifolders")
            << SettingsRow { .stored = { { QStringLiteral("Multifolders/m1/localPath"), QStringLiteral("%L/z") },
                                 { QStringLiteral("Multifolders/m1/targetPath"), QStringLiteral("/A") },
                                 { QStringLiteral("Multifolders/m2/localPath"), QStringLiteral("%L/z") },
                                 { QStringLiteral("Multifolders/m2/targetPath"), QStringLiteral("/B") } },
                   .loaded = { { QStringLiteral("m1"), QStringLiteral("z") }, { QStringLiteral("m2"), QStringLiteral("z") } },
                   .savedIn = { { QStringLiteral("m1"), multi }, { QStringLiteral("m2"), multi } } };
        // A folder stored in FoldersWithPlaceholders is saved back into that same group.
        QTest::newRow("placeholder group kept")
            << SettingsRow { .stored = { { QStringLiteral("FoldersWithPlaceholders/p/localPath"), QStringLiteral("%L/x") },
                                 { QStringLiteral("FoldersWithPlaceholders/p/virtualFilesMode"), QStringLiteral("off") } },
                   .loaded = { { QStringLiteral("p"), QStringLiteral("x") } },
                   .savedIn = { { QStringLiteral("p"), placeholders } } };
        // The migrated folder loads; savedIn is empty, so the group it is saved in is not checked.
        QTest::newRow("usePlaceholders of version 1 migrates")
            << SettingsRow { .stored = { { QStringLiteral("Folders/u/localPath"), QStringLiteral("%L/x") },
                                 { QStringLiteral("Folders/u/virtualFilesMode"), QStringLiteral("off") },
                                 { QStringLiteral("Folders/u/usePlaceholders"), true } },
                   .loaded = { { QStringLiteral("u"), QStringLiteral("x") } },
                   .logLines = { QStringLiteral("Migrate: From usePlaceholders to PinState::OnlineOnly") } };
        // Folders/version 2 makes the whole Folders group be skipped, so n is not loaded while
        // Multifolders/o still loads, and Accounts/1/Folders is listed for deletion.
        QTest::newRow("a newer group is skipped whole")
            << SettingsRow { .stored = { { QStringLiteral("Folders/version"), 2 },
                                 { QStringLiteral("Folders/n/localPath"), QStringLiteral("%L/x") },
                                 { QStringLiteral("Multifolders/o/localPath"), QStringLiteral("%L/y") } },
                   .loaded = { { QStringLiteral("o"), QStringLiteral("y") } },
                   .deleteKeys = { QStringLiteral("Accounts/1/Folders") },
                   .logLines = { QStringLiteral("is too new, ignoring") } };
        // Only folder 7, at version 14, is skipped: its group is reported for ignoring, ok still
        // loads, and alias 7 stays reserved.
        QTest::newRow("a newer folder is skipped and its alias blocked")
            << SettingsRow { .stored = { { QStringLiteral("Multifolders/7/localPath"), QStringLiteral("%L/x") },
                                 { QStringLiteral("Multifolders/7/version"), 14 },
                                 { QStringLiteral("Multifolders/ok/localPath"), QStringLiteral("%L/y") } },
                   .loaded = { { QStringLiteral("ok"), QStringLiteral("y") } },
                   .ignoreKeys = { QStringLiteral("Accounts/1/Multifolders/7") },
                   .blockedAliases = { QStringLiteral("7") } };
    }
    // Writes the row, checks the migration keys, loads and checks each folder, tries the blocked
    // aliases, then saves every folder and checks the group each lands in.
    void testLoadAndSave()
    {
        QFETCH(SettingsRow, row);
        writeSettings(row.stored);
        _folderMan->setSyncEnabled(false);
        // Created before the calls whose messages logLines checks.
        TestUtils::LogCapture log;

        QStringList deleteKeys {};
        QStringList ignoreKeys {};
        FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, row.deleteKeys);
        QCOMPARE(ignoreKeys, row.ignoreKeys);

        // setupFolders returns how many folders it loaded, which must equal the size of the row's
        // loaded map.
        QCOMPARE(_folderMan->setupFolders(), row.loaded.size());
        for (auto it = row.loaded.cbegin(); it != row.loaded.cend(); ++it) {
            auto *folder = _folderMan->folder(it.key());
            QVERIFY2(folder, qPrintable(it.key()));
            // The folder path ends in a slash, for example <root>/x/.
            QCOMPARE(folder->path(), localRoot() + QLatin1Char('/') + it.value() + QLatin1Char('/'));
            QVERIFY(folder->remotePath().startsWith(QLatin1Char('/')));
            QVERIFY(!folder->definition().journalPath.isEmpty());
        }
        for (const auto &line : std::as_const(row.logLines)) {
            QVERIFY2(log.contains(line), qPrintable(line));
        }

        // A blocked alias is never given to a new folder.
        for (const auto &alias : std::as_const(row.blockedAliases)) {
            // The new folder sits at z, which the row with blocked aliases leaves free; it must be
            // added under another alias and is removed again so the save loop does not write it.
            FolderDefinition definition;
            definition.alias = alias;
            definition.localPath = FolderDefinition::prepareLocalPath(localRoot() + QStringLiteral("/z"));
            auto *added = _folderMan->addFolder(AccountManager::instance()->accounts().first().data(), definition);
            QVERIFY(added);
            QVERIFY(added->alias() != alias);
            _folderMan->removeFolder(added);
        }

        // Every loaded folder writes itself back, into the group checked next.
        for (auto *folder : _folderMan->map()) {
            folder->saveToSettings();
        }
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        for (auto it = row.savedIn.cbegin(); it != row.savedIn.cend(); ++it) {
            // A key such as 1/Multifolders/m1/localPath.
            const QString key = QStringLiteral("1/%1/%2/localPath").arg(it.value(), it.key());
            QVERIFY2(settings->contains(key), qPrintable(key));
        }
        // Settings of a newer version stay as they were.
        for (const auto &[key, value] : row.stored) {
            // After the save loop, Folders/version must still read 2 and Multifolders/7/version
            // must still read 14.
            if (key.endsWith(QLatin1String("/version"))) {
                QCOMPARE(settings->value(QStringLiteral("1/") + key), value);
            }
        }
        // Leaves no folders behind for the next row, whose writeSettings then replaces the groups.
        _folderMan->unloadAndDeleteAllFolders();
    }

    // A journal of an older version beside the folder moves into it, with its companions.
    void testJournalMovedIntoFolder()
    {
        const QString outside = _home.filePath(QStringLiteral("old.db"));
        // An old journal with its -wal and -shm companions, placed outside the folder's local
        // path.
        for (const auto &suffix : { "", "-wal", "-shm" }) {
            QFile file(outside + QLatin1String(suffix));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("j");
        }
        QVERIFY(QDir().mkpath(localRoot() + QStringLiteral("/j")));
        // Folder k at z loads alongside j, so setupFolders must return 2.
        writeSettings({ { QStringLiteral("Folders/j/localPath"), QStringLiteral("%L/j") },
            { QStringLiteral("Folders/j/journalPath"), outside },
            { QStringLiteral("Folders/k/localPath"), QStringLiteral("%L/z") } });
        QCOMPARE(_folderMan->setupFolders(), 2);
        auto *folder = _folderMan->folder(QStringLiteral("j"));
        QVERIFY(folder);
        // The journal path is now a name inside the folder that starts with .sync_.
        QVERIFY(folder->definition().journalPath.startsWith(QLatin1String(".sync_")));
        QVERIFY(!QFile::exists(outside));
        QVERIFY(!QFile::exists(outside + QStringLiteral("-wal")));
        // folder->path() ends in a slash, so appending the journal name and -wal gives the moved
        // companion inside the folder.
        QVERIFY(QFile::exists(folder->path() + folder->definition().journalPath + QStringLiteral("-wal")));
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        // The new journal name has also been written back to the settings.
        QCOMPARE(settings->value(QStringLiteral("1/Folders/j/journalPath")).toString(), folder->definition().journalPath);
        _folderMan->unloadAndDeleteAllFolders();
    }

    // Without any account group, the folder files of an older version are imported, those
    // with placeholders first, and an entry without a path is skipped.
    void testLegacyImport()
    {
        // The Accounts group is emptied so that no account group exists, the condition for
        // importing the older files.
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        const auto saved = settings->allKeys();
        QMap<QString, QVariant> keep;
        for (const auto &key : saved) {
            keep.insert(key, settings->value(key));
        }
        settings->remove(QString());
        settings->sync();

        // The older version's folder file, placed in the current configuration folder.
        const QString cfg = QDir(ConfigFile().configPath()).filePath(QStringLiteral("legacy.cfg"));
        {
            // Scoped so this QSettings is destroyed and writes the file out before setupFolders
            // reads it.
            QSettings legacy(cfg, QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Accounts/1/Folders/old/localPath"), localRoot() + QStringLiteral("/x"));
            legacy.setValue(QStringLiteral("Accounts/1/Folders/old/targetPath"), QStringLiteral("/Old"));
            legacy.setValue(QStringLiteral("Accounts/1/Folders/old/journalPath"), QStringLiteral(".sync_old.db"));
            legacy.setValue(QStringLiteral("Accounts/1/Folders/old/blackList"), QStringList { QStringLiteral("/skip") });
            // nopath has no localPath and must be skipped, so only old loads.
            legacy.setValue(QStringLiteral("Accounts/1/Folders/nopath/targetPath"), QStringLiteral("/N"));
            legacy.setValue(QStringLiteral("Accounts/1/Folders/nopath/journalPath"), QStringLiteral(".sync_n.db"));
        }
        TestUtils::LogCapture log;
        QCOMPARE(_folderMan->setupFolders(), 1);
        auto *folder = _folderMan->folder(QStringLiteral("old"));
        QVERIFY(folder);
        QCOMPARE(folder->remotePath(), QStringLiteral("/Old"));
        // No virtualFilesMode was stored, so loading logs it as unknown.
        QVERIFY(log.contains(QStringLiteral("Unknown virtualFilesMode:")));
        bool ok = false;
        // The stored /skip entry is imported into the journal's block list as skip/.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { QStringLiteral("skip/") });
        QVERIFY(ok);
        // After the import the block-list key is gone from the older file.
        QVERIFY(!QSettings(cfg, QSettings::IniFormat).contains(QStringLiteral("Accounts/1/Folders/old/blackList")));
        // Written where the next start reads it.
        QVERIFY(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->contains(QStringLiteral("1/Folders/old/localPath")));
        _folderMan->unloadAndDeleteAllFolders();
        QFile::remove(cfg);
    }
};

QTEST_MAIN(TestFolderSettings)
#include "test_foldersettings.moc"
