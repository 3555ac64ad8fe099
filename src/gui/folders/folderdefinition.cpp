/*
 * Reads and writes one synchronised folder's definition as keys in the current group of a
 * QSettings object, and normalises local and server paths as it reads them. save and load are the
 * two halves of this. load must be called with the settings already positioned in the folder's own
 * sub-group, and it turns that sub-group's name back into the alias. escapeAlias and unescapeAlias
 * map aliases to group names and back through one fixed character-to-token table. settingsGroup
 * picks which account-level group a folder is stored in, and the journal helpers build the
 * database file name and its absolute location from the folder's paths.
 */
#include "folders/folderdefinition.h"

#include "creds/abstractcredentials.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

#include <algorithm>
#include <array>
#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderDefinition, "vantory.gui.folder", QtInfoMsg)

namespace {

    const QString localPathC = QStringLiteral("localPath");
    const QString journalPathC = QStringLiteral("journalPath");
    const QString targetPathC = QStringLiteral("targetPath");
    const QString pausedC = QStringLiteral("paused");
    const QString ignoreHiddenFilesC = QStringLiteral("ignoreHiddenFiles");
    const QString virtualFilesModeC = QStringLiteral("virtualFilesMode");
    const QString versionC = QStringLiteral("version");
    const QString navigationPaneClsidC = QStringLiteral("navigationPaneClsid");
    const QString securityScopedBookmarkDataC = QStringLiteral("securityScopedBookmarkData");
    // Written by older versions before there was more than one kind of placeholder.
    const QString usePlaceholdersC = QStringLiteral("usePlaceholders");

    // Each character maps to one token. For example, escapeAlias turns "a/b" into "a__SLASH__b",
    // and unescapeAlias turns it back by replacing the tokens in the order of this table.
    const std::array<std::pair<QChar, QLatin1String>, 12> aliasTokens{{
        {u'/', QLatin1String("__SLASH__")},
        {u'\\', QLatin1String("__BSLASH__")},
        {u'?', QLatin1String("__QMARK__")},
        {u'%', QLatin1String("__PERCENT__")},
        {u'*', QLatin1String("__STAR__")},
        {u':', QLatin1String("__COLON__")},
        {u'|', QLatin1String("__PIPE__")},
        {u'"', QLatin1String("__QUOTE__")},
        {u'<', QLatin1String("__LESS_THAN__")},
        {u'>', QLatin1String("__GREATER_THAN__")},
        {u'[', QLatin1String("__PAR_OPEN__")},
        {u']', QLatin1String("__PAR_CLOSE__")},
    }};

} // namespace

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathC, folder.localPath);
    settings.setValue(journalPathC, folder.journalPath);
    settings.setValue(targetPathC, folder.targetPath);
    settings.setValue(pausedC, folder.paused);
    settings.setValue(ignoreHiddenFilesC, folder.ignoreHiddenFiles);
    // Stored as text through Vfs::modeToString; load reads it back with Vfs::modeFromString.
    settings.setValue(virtualFilesModeC, Vfs::modeToString(folder.virtualFilesMode));
    // Readers that do not know the Windows placeholders must not take such a folder.
    settings.setValue(versionC, folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);

    // A null id removes the key, so a value left from an earlier save of the same group does not
    // survive.
    if (folder.navigationPaneClsid.isNull()) {
        settings.remove(navigationPaneClsidC);
    } else {
        settings.setValue(navigationPaneClsidC, folder.navigationPaneClsid);
    }
    // Same rule as for the id: empty bookmark data removes any stored copy.
    if (folder.securityScopedBookmarkData.isEmpty()) {
        settings.remove(securityScopedBookmarkDataC);
    } else {
        settings.setValue(securityScopedBookmarkDataC, folder.securityScopedBookmarkData);
    }
}

bool FolderDefinition::load(QSettings &settings, const QString &subGroup, FolderDefinition *folder)
{
    folder->alias = unescapeAlias(subGroup);
    folder->localPath = settings.value(localPathC).toString();
    folder->journalPath = settings.value(journalPathC).toString();
    folder->targetPath = settings.value(targetPathC).toString();
    folder->paused = settings.value(pausedC).toBool();
    // A missing key means true here, unlike the member's default of false.
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesC, true).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidC).toUuid();

    // Reset first, so that values already in the passed object cannot leak through. The legacy
    // usePlaceholders key is consulted only when virtualFilesMode is absent or empty. An
    // unrecognised mode string gives Off without the upgrade flag.
    folder->virtualFilesMode = Vfs::Off;
    folder->upgradeFromLegacyPlaceholders = false;
    const QString modeString = settings.value(virtualFilesModeC).toString();
    if (!modeString.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(modeString)) {
            folder->virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << modeString << "assuming 'off'";
        }
    } else if (settings.value(usePlaceholdersC).toBool()) {
        folder->virtualFilesMode = Vfs::WithSuffix;
        folder->upgradeFromLegacyPlaceholders = true;
    }

    folder->securityScopedBookmarkData = settings.value(securityScopedBookmarkDataC).toByteArray();

    // The target path is normalised even when the definition is rejected just below.
    folder->targetPath = prepareTargetPath(folder->targetPath);
    // An empty path would otherwise become "/": the whole disk synchronised as this folder.
    if (folder->localPath.isEmpty()) {
        qCWarning(lcFolderDefinition) << "Skipping folder" << folder->alias << "without a local path";
        return false;
    }
    folder->localPath = prepareLocalPath(folder->localPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    if (path.isEmpty()) {
        return path;
    }
    // Turns native separators into "/" and adds the trailing slash, so that "C:\Sync" becomes
    // "C:/Sync/".
    return Utility::trailingSlashPath(QDir::fromNativeSeparators(path));
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    // Normalises to a leading slash and drops one trailing slash. For example, "Docs/" becomes
    // "/Docs", "" becomes "/", and "/" becomes "" and then "/" again.
    QString p = path;
    if (p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (!p.startsWith(QLatin1Char('/'))) {
        p.prepend(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::escapeAlias(const QString &alias)
{
    QString escaped;
    escaped.reserve(alias.size());
    // Looks up each character in the 12-entry table; characters not in the table are copied
    // unchanged.
    for (const QChar c : alias) {
        const auto token = std::find_if(aliasTokens.cbegin(), aliasTokens.cend(), [c](const auto &t) { return t.first == c; });
        if (token == aliasTokens.cend()) {
            escaped.append(c);
        } else {
            escaped.append(token->second);
        }
    }
    return escaped;
}

QString FolderDefinition::unescapeAlias(const QString &subGroup)
{
    QString alias = subGroup;
    // QString::replace substitutes every occurrence of a token before the next token is handled.
    for (const auto &[c, token] : aliasTokens) {
        alias.replace(token, QString(c));
    }
    return alias;
}

QString FolderDefinition::settingsGroup(const GroupChoice &choice)
{
    // Virtual files decide first, whatever the other flags say. Otherwise, with
    // saveBackwardsCompatible false and another folder on the same local path, the result is
    // "Multifolders"; in every other case it is "Folders".
    if (choice.virtualFilesEnabled || choice.saveInFoldersWithPlaceholders) {
        return QStringLiteral("FoldersWithPlaceholders");
    }
    // Older versions read only "Folders" and take one folder per local path from it.
    if (choice.saveBackwardsCompatible || !choice.otherFolderHasSameLocalPath) {
        return QStringLiteral("Folders");
    }
    return QStringLiteral("Multifolders");
}

QString FolderDefinition::absoluteJournalPath() const
{
    // journalPath is resolved against localPath; QDir::filePath returns an absolute journalPath
    // unchanged.
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    const auto *credentials = account->credentials();
    // Without credentials, the user part of the name is an empty string.
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, credentials ? credentials->user() : QString());
}

} // namespace TWC
