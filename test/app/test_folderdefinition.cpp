/*
 * Tests that a folder definition survives a trip through an INI settings file. loadAndSave writes
 * a row's stored keys into a group and loads them with FolderDefinition::load while capturing the
 * folder log. It compares the result field by field, then removes the group, saves under the
 * escaped alias and compares what a fresh reader finds. The other slots check that saving drops
 * keys whose value became empty, alias escaping both ways, the choice of settings group, and path
 * preparation. fieldsOf and keysIn turn both sides into text, so a failure shows the differing
 * field or key.
 */
#include "folders/folderdefinition.h"
#include "logcapture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// A definition as readable lines, so that a failed comparison names the field.
QStringList fieldsOf(const FolderDefinition &d)
{
    // The bookmark bytes are shown as hex, so binary data compares and prints readably.
    return {
        QStringLiteral("alias=") + d.alias,
        QStringLiteral("localPath=") + d.localPath,
        QStringLiteral("journalPath=") + d.journalPath,
        QStringLiteral("targetPath=") + d.targetPath,
        QStringLiteral("paused=%1").arg(d.paused),
        QStringLiteral("ignoreHiddenFiles=%1").arg(d.ignoreHiddenFiles),
        QStringLiteral("virtualFilesMode=") + Vfs::modeToString(d.virtualFilesMode),
        QStringLiteral("navigationPaneClsid=") + d.navigationPaneClsid.toString(),
        QStringLiteral("upgradeFromLegacyPlaceholders=%1").arg(d.upgradeFromLegacyPlaceholders),
        QStringLiteral("securityScopedBookmarkData=") + QString::fromLatin1(d.securityScopedBookmarkData.toHex()),
    };
}

// What a group of the settings file holds, as text, read from the file by a fresh reader.
QMap<QString, QString> keysIn(const QString &file, const QString &group)
{
    // A separate QSettings on the same file reads what was written to disk, not the writer's
    // in-memory state.
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(group);
    QMap<QString, QString> keys;
    for (const auto &key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        // A value that comes back as a QUuid is turned into its braced text, matching
        // clsid.toString() in the expected rows. Every other value compares by its string form, so
        // a stored bool reads as "true" or "false" and a stored version as "2".
        keys.insert(key, value.typeId() == QMetaType::QUuid ? value.toUuid().toString() : value.toString());
    }
    return keys;
}

const QUuid clsid(QStringLiteral("{0b3b2c4e-7c1e-4b5a-9d1e-2f6a8c9d0e1f}"));
// Ends in a slash, the form a loaded local path takes: the "defaults" row stores it without the
// slash and expects it with one.
const QString docs = QStringLiteral("/home/u/Docs/");

} // namespace

// One row of loadAndSave. subGroup is the group name under Accounts/0/Folders, from which the
// alias is unescaped. stored is written before loading. skipped means load must return false.
// loaded is compared even for skipped rows. written is checked only when the load succeeds.
// warning is the log text the load must produce, left empty where none is expected.
struct LoadRow
{
    QString subGroup = QStringLiteral("Docs");
    QVariantMap stored {};
    bool skipped = false;
    FolderDefinition loaded {};
    // What saving the loaded definition writes.
    QMap<QString, QString> written {};
    QString warning {};
};
// Needed so QTest::addColumn<LoadRow> can carry the struct through QVariant.
Q_DECLARE_METATYPE(LoadRow)

class TestFolderDefinition : public QObject
{
    Q_OBJECT

private slots:
    // Stored keys to the loaded definition, and that definition saved again.
    void loadAndSave_data()
    {
        QTest::addColumn<LoadRow>("row");

        // What saving `plain` writes. journalPath is present even though empty, and version is 2.
        // There is no navigationPaneClsid or securityScopedBookmarkData key because both are
        // empty.
        const QMap<QString, QString> plainWritten{
            {QStringLiteral("localPath"), docs},
            {QStringLiteral("journalPath"), QString()},
            {QStringLiteral("targetPath"), QStringLiteral("/")},
            {QStringLiteral("paused"), QStringLiteral("false")},
            {QStringLiteral("ignoreHiddenFiles"), QStringLiteral("true")},
            {QStringLiteral("virtualFilesMode"), QStringLiteral("off")},
            {QStringLiteral("version"), QStringLiteral("2")},
        };
        // Starts from plainWritten and applies changes; QMap::insert replaces a key already
        // present, so {"version","3"} overrides the default 2.
        auto writtenWith = [&](std::initializer_list<std::pair<QString, QString>> changes) {
            auto written = plainWritten;
            for (const auto &[key, value] : changes) {
                written.insert(key, value);
            }
            return written;
        };
        // The definition expected when only localPath is stored: alias from the group name,
        // targetPath "/", ignoreHiddenFiles true, every other field at its default.
        const FolderDefinition plain{
            .alias = QStringLiteral("Docs"), .localPath = docs, .targetPath = QStringLiteral("/"), .ignoreHiddenFiles = true};
        // Copies plain and lets the lambda adjust the copy, so each row states only how it
        // differs.
        auto plainWith = [&](auto change) {
            auto d = plain;
            change(d);
            return d;
        };

        QTest::newRow("every key") << LoadRow{
            .subGroup = QStringLiteral("Docs"),
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("journalPath"), QStringLiteral(".sync_0123456789ab.db")},
                {QStringLiteral("targetPath"), QStringLiteral("/Docs")}, {QStringLiteral("paused"), true},
                {QStringLiteral("ignoreHiddenFiles"), false}, {QStringLiteral("virtualFilesMode"), QStringLiteral("suffix")},
                {QStringLiteral("version"), 2}, {QStringLiteral("navigationPaneClsid"), clsid},
                {QStringLiteral("securityScopedBookmarkData"), QByteArray("mark")}},
            .loaded = {.alias = QStringLiteral("Docs"), .localPath = docs, .journalPath = QStringLiteral(".sync_0123456789ab.db"),
                .targetPath = QStringLiteral("/Docs"), .paused = true, .ignoreHiddenFiles = false,
                .virtualFilesMode = Vfs::WithSuffix, .navigationPaneClsid = clsid, .securityScopedBookmarkData = "mark"},
            .written = {{QStringLiteral("localPath"), docs}, {QStringLiteral("journalPath"), QStringLiteral(".sync_0123456789ab.db")},
                {QStringLiteral("targetPath"), QStringLiteral("/Docs")}, {QStringLiteral("paused"), QStringLiteral("true")},
                {QStringLiteral("ignoreHiddenFiles"), QStringLiteral("false")},
                {QStringLiteral("virtualFilesMode"), QStringLiteral("suffix")}, {QStringLiteral("version"), QStringLiteral("2")},
                {QStringLiteral("navigationPaneClsid"), clsid.toString()},
                {QStringLiteral("securityScopedBookmarkData"), QStringLiteral("mark")}},
        };
        // The stored path lacks the trailing slash; load adds it, so both the definition and the
        // saved keys equal the plain ones.
        QTest::newRow("defaults, and a trailing slash added") << LoadRow{
            .stored = {{QStringLiteral("localPath"), QStringLiteral("/home/u/Docs")}},
            .loaded = plain,
            .written = plainWritten,
        };
        // With no virtualFilesMode, usePlaceholders=true yields the suffix mode and sets
        // upgradeFromLegacyPlaceholders. Saving writes the mode but no usePlaceholders key.
        QTest::newRow("legacy placeholders") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("usePlaceholders"), true}},
            .loaded = plainWith([](auto &d) {
                d.virtualFilesMode = Vfs::WithSuffix;
                d.upgradeFromLegacyPlaceholders = true;
            }),
            .written = writtenWith({{QStringLiteral("virtualFilesMode"), QStringLiteral("suffix")}}),
        };
        // usePlaceholders=false changes nothing: the mode stays off and the legacy key is not
        // written back.
        QTest::newRow("legacy placeholders off") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("usePlaceholders"), false}},
            .loaded = plain,
            .written = plainWritten,
        };
        // An empty mode string counts as no mode, so the legacy key still decides.
        QTest::newRow("empty mode, legacy placeholders") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("virtualFilesMode"), QString()},
                {QStringLiteral("usePlaceholders"), true}},
            .loaded = plainWith([](auto &d) {
                d.virtualFilesMode = Vfs::WithSuffix;
                d.upgradeFromLegacyPlaceholders = true;
            }),
            .written = writtenWith({{QStringLiteral("virtualFilesMode"), QStringLiteral("suffix")}}),
        };
        // An explicit "off" takes precedence over usePlaceholders=true.
        QTest::newRow("mode wins over legacy placeholders") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("virtualFilesMode"), QStringLiteral("off")},
                {QStringLiteral("usePlaceholders"), true}},
            .loaded = plain,
            .written = plainWritten,
        };
        // An unrecognised mode name falls back to off and logs a warning rather than failing the
        // load.
        QTest::newRow("unknown mode") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("virtualFilesMode"), QStringLiteral("cloud")}},
            .loaded = plain,
            .written = plainWritten,
            .warning = QStringLiteral("Unknown virtualFilesMode:"),
        };
        // Only the Windows cloud-files mode raises the saved version to 3; the other rows save 2.
        QTest::newRow("windows placeholders write version 3") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("virtualFilesMode"), QStringLiteral("wincfapi")}},
            .loaded = plainWith([](auto &d) { d.virtualFilesMode = Vfs::WindowsCfApi; }),
            .written = writtenWith(
                {{QStringLiteral("virtualFilesMode"), QStringLiteral("wincfapi")}, {QStringLiteral("version"), QStringLiteral("3")}}),
        };
        // The stored version 13 is not carried into the definition, so saving writes 2 again.
        QTest::newRow("xattr, and a newer version number not read") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("virtualFilesMode"), QStringLiteral("xattr")},
                {QStringLiteral("version"), 13}},
            .loaded = plainWith([](auto &d) { d.virtualFilesMode = Vfs::XAttr; }),
            .written = writtenWith({{QStringLiteral("virtualFilesMode"), QStringLiteral("xattr")}}),
        };
        // A relative target gains a leading slash and loses its trailing one: "Photos/" becomes
        // "/Photos".
        QTest::newRow("relative target with trailing slash") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("targetPath"), QStringLiteral("Photos/")}},
            .loaded = plainWith([](auto &d) { d.targetPath = QStringLiteral("/Photos"); }),
            .written = writtenWith({{QStringLiteral("targetPath"), QStringLiteral("/Photos")}}),
        };
        QTest::newRow("target root") << LoadRow{
            .stored = {{QStringLiteral("localPath"), docs}, {QStringLiteral("targetPath"), QStringLiteral("/")}},
            .loaded = plain,
            .written = plainWritten,
        };
        // The group name is the escaped alias; load unescapes it to "a/b:c[1]". The alias is not
        // itself a key, so the written keys match plain.
        QTest::newRow("escaped alias") << LoadRow{
            .subGroup = QStringLiteral("a__SLASH__b__COLON__c__PAR_OPEN__1__PAR_CLOSE__"),
            .stored = {{QStringLiteral("localPath"), docs}},
            .loaded = plainWith([](auto &d) { d.alias = QStringLiteral("a/b:c[1]"); }),
            .written = plainWritten,
        };
        // Never "/": that would synchronise the whole disk as this folder.
        QTest::newRow("empty local path skipped") << LoadRow{
            .stored = {{QStringLiteral("localPath"), QString()}, {QStringLiteral("targetPath"), QStringLiteral("/Docs")}},
            .skipped = true,
            .loaded = {.alias = QStringLiteral("Docs"), .targetPath = QStringLiteral("/Docs"), .ignoreHiddenFiles = true},
            .warning = QStringLiteral("without a local path"),
        };
        // With no localPath key, load still fills the other fields, including the default target
        // "/", before reporting the skip.
        QTest::newRow("missing local path skipped") << LoadRow{
            .stored = {{QStringLiteral("journalPath"), QStringLiteral(".sync_0123456789ab.db")}},
            .skipped = true,
            .loaded = {.alias = QStringLiteral("Docs"), .journalPath = QStringLiteral(".sync_0123456789ab.db"),
                .targetPath = QStringLiteral("/"), .ignoreHiddenFiles = true},
            .warning = QStringLiteral("without a local path"),
        };
    }

    void loadAndSave()
    {
        QFETCH(LoadRow, row);
        // The temporary directory and its settings file are deleted when the test ends.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.cfg"));
        const QString group = QStringLiteral("Accounts/0/Folders/") + row.subGroup;
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(group);
            for (auto it = row.stored.cbegin(); it != row.stored.cend(); ++it) {
                settings.setValue(it.key(), it.value());
            }
        }

        FolderDefinition loaded;
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.folder"));
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(group);
            // load returns true exactly when the row is not skipped.
            QCOMPARE(FolderDefinition::load(settings, row.subGroup, &loaded), !row.skipped);
            QCOMPARE(log.contains(row.warning), !row.warning.isEmpty());
        }
        // Also checked for skipped rows, so a rejected definition must still hold what was read
        // before the rejection.
        QCOMPARE(fieldsOf(loaded), fieldsOf(row.loaded));
        if (row.skipped) {
            return;
        }

        // The save goes to the group named by the loaded alias re-escaped, which for the
        // escaped-alias row is the original subGroup.
        const QString savedGroup = QStringLiteral("Accounts/0/Folders/") + FolderDefinition::escapeAlias(loaded.alias);
        {
            QSettings settings(file, QSettings::IniFormat);
            // The stored group is removed first, so leftover stored keys such as usePlaceholders
            // cannot appear among the written keys.
            settings.remove(group);
            settings.beginGroup(savedGroup);
            FolderDefinition::save(settings, loaded);
        }
        QCOMPARE(keysIn(file, savedGroup), row.written);
    }

    // A key left over from an earlier save goes when its value becomes empty.
    void saveRemovesEmptyValues()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.cfg"));
        // Both optional fields are set so the first save writes their keys, and the second save
        // must take them out.
        FolderDefinition folder{.alias = QStringLiteral("Docs"), .localPath = docs, .targetPath = QStringLiteral("/"),
            .navigationPaneClsid = clsid, .securityScopedBookmarkData = "mark"};
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Folders/Docs"));
            FolderDefinition::save(settings, folder);
            folder.navigationPaneClsid = QUuid();
            folder.securityScopedBookmarkData.clear();
            FolderDefinition::save(settings, folder);
        }
        const auto keys = keysIn(file, QStringLiteral("Folders/Docs"));
        QVERIFY(!keys.contains(QStringLiteral("navigationPaneClsid")));
        QVERIFY(!keys.contains(QStringLiteral("securityScopedBookmarkData")));
        // Seven keys remain, the same set plainWritten lists: localPath, journalPath, targetPath,
        // paused, ignoreHiddenFiles, virtualFilesMode and version.
        QCOMPARE(keys.size(), 7);
    }

    void aliasEscaping()
    {
        const QString alias = QStringLiteral("a/b\\c?d%e*f:g|h\"i<j>k[l]m");
        const QString escaped = QStringLiteral("a__SLASH__b__BSLASH__c__QMARK__d__PERCENT__e__STAR__f__COLON__g__PIPE__h"
                                               "__QUOTE__i__LESS_THAN__j__GREATER_THAN__k__PAR_OPEN__l__PAR_CLOSE__m");
        QCOMPARE(FolderDefinition::escapeAlias(alias), escaped);
        QCOMPARE(FolderDefinition::unescapeAlias(escaped), alias);
        // Two markers back to back, whose underscores touch, still decode as two characters: a
        // backslash, then a slash.
        QCOMPARE(FolderDefinition::unescapeAlias(QStringLiteral("__BSLASH____SLASH__")), QStringLiteral("\\/"));
    }

    void settingsGroup_data()
    {
        QTest::addColumn<FolderDefinition::GroupChoice>("choice");
        QTest::addColumn<QString>("group");

        const QString folders = QStringLiteral("Folders");
        const QString multi = QStringLiteral("Multifolders");
        const QString placeholders = QStringLiteral("FoldersWithPlaceholders");

        // Without any flag the folder goes in the plain Folders group.
        QTest::newRow("alone") << FolderDefinition::GroupChoice{} << folders;
        QTest::newRow("same local path as another") << FolderDefinition::GroupChoice{.otherFolderHasSameLocalPath = true} << multi;
        // Saving backwards compatible overrides the shared-path case and keeps the Folders group.
        QTest::newRow("same local path, backwards compatible")
            << FolderDefinition::GroupChoice{.saveBackwardsCompatible = true, .otherFolderHasSameLocalPath = true} << folders;
        // Enabled virtual files pick the placeholders group whatever the other flags say.
        QTest::newRow("virtual files, whatever else")
            << FolderDefinition::GroupChoice{.virtualFilesEnabled = true, .saveBackwardsCompatible = true,
                   .otherFolderHasSameLocalPath = true}
            << placeholders;
        // A folder read from the placeholders group stays there, even with virtual files off and a
        // shared local path.
        QTest::newRow("read from the placeholder group")
            << FolderDefinition::GroupChoice{.saveInFoldersWithPlaceholders = true, .otherFolderHasSameLocalPath = true}
            << placeholders;
    }

    void settingsGroup()
    {
        QFETCH(FolderDefinition::GroupChoice, choice);
        QFETCH(QString, group);
        QCOMPARE(FolderDefinition::settingsGroup(choice), group);
    }

    void paths()
    {
        // Empty stays empty: a trailing slash would make it the root of the disk.
        QCOMPARE(FolderDefinition::prepareLocalPath(QString()), QString());
        // Unlike an empty local path, an empty target becomes the server root "/".
        QCOMPARE(FolderDefinition::prepareTargetPath(QString()), QStringLiteral("/"));
        // A target's trailing slash is dropped; a local path's is kept.
        QCOMPARE(FolderDefinition::prepareTargetPath(QStringLiteral("/a/b/")), QStringLiteral("/a/b"));

        FolderDefinition folder{.localPath = docs, .journalPath = QStringLiteral(".sync_0123456789ab.db")};
        // A relative journal path is joined to the local path, which already ends in a slash.
        QCOMPARE(folder.absoluteJournalPath(), QStringLiteral("/home/u/Docs/.sync_0123456789ab.db"));
        folder.journalPath = QStringLiteral("/var/journals/docs.db");
        // An absolute journal path is returned unchanged.
        QCOMPARE(folder.absoluteJournalPath(), folder.journalPath);
    }
};

// Lets QTest::addColumn and QFETCH carry GroupChoice values.
Q_DECLARE_METATYPE(FolderDefinition::GroupChoice)

QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "test_folderdefinition.moc"
