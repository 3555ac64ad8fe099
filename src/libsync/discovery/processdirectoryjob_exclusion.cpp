// Names that are not synchronised: ignore patterns, invalid names, case-clash copies.

#include "discovery/processdirectoryjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "filesystem/filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace TWC {

// The instruction values are shared with the core library, which scopes them.
using namespace TundroEnums;

// Returns true when the name leaves normal processing, silently or with an item of its own, and
// false when the caller goes on with it. The checks run in a fixed order, and each later one runs
// only while no reason has been found yet, so the first reason wins. The encoding check is the
// exception: it replaces whatever was found before it.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted)
{
    // A name counts as a folder if either side lists it as one, so the pattern match uses folder
    // rules even when only the server has the folder.
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    // With no exclusion list, every name starts as not excluded.
    auto excluded = _phase->excludedFiles
        ? _phase->excludedFiles->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
        : TUNDRO_EXCLUDE_NONE;

    const QString localName = entries.localEntry.name;
    // Checked only when the patterns left the name alone: "notes " becomes TRAILING_SPACE.
    if (excluded == TUNDRO_EXCLUDE_NONE && path.endsWith(QLatin1Char(' '))) {
        excluded = TUNDRO_EXCLUDE_TRAILING_SPACE;
    }

    // The server or the journal already knows the name. Refusing it locally now would break an
    // entry that already syncs.
    const bool wasSyncedAlready = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    // A trailing space is let through again when the name is already known, when server name rules
    // are not enforced, or when this absolute path is among the accepted invalid names.
    if (excluded == TUNDRO_EXCLUDE_TRAILING_SPACE
        && (wasSyncedAlready || !_phase->enforceServerNameRules
            || _phase->acceptedInvalidFileNames.contains(_phase->localPath + path))) {
        excluded = TUNDRO_EXCLUDE_NONE;
    }

    bool isInvalidPattern = false;
    // Only names new to both the server and the journal are tested. An empty pattern is skipped,
    // since an empty regular expression matches every path.
    if (excluded == TUNDRO_EXCLUDE_NONE && !wasSyncedAlready && !_phase->invalidFilenamePattern.pattern().isEmpty()
        && path.contains(_phase->invalidFilenamePattern)) {
        excluded = TUNDRO_EXCLUDE_INVALID_CHAR;
        isInvalidPattern = true;
    }

    // A hidden entry that already has a journal row keeps syncing; only new hidden entries are
    // excluded.
    if (excluded == TUNDRO_EXCLUDE_NONE && !entries.dbEntry.isValid() && _phase->ignoreHiddenFiles && isHidden) {
        excluded = TUNDRO_EXCLUDE_HIDDEN;
    }

    QString forbiddenCharMatch;
    bool containsForbiddenCharacters = false;
    bool hasForbiddenFilename = false;
    bool hasForbiddenBasename = false;
    bool hasForbiddenExtension = false;
    QString extension;
    // The server's forbidden-name rules apply only to the local name of an entry new to both the
    // server and the journal; an empty local name skips them.
    if (excluded == TUNDRO_EXCLUDE_NONE && !wasSyncedAlready && !localName.isEmpty()) {
        // The base name is the text before the first dot and the extension the text after the last
        // one. "a.tar.gz" gives base "a" and extension "gz", "README" gives no extension, and
        // ".bashrc" gives an empty base and the extension "bashrc".
        const auto parts = localName.split(QLatin1Char('.'));
        const QString basename = parts.first();
        extension = parts.size() >= 2 ? parts.last() : QString();
        const auto &caps = _phase->account->capabilities();
        const bool blacklisted = _phase->blacklistedFileNames.contains(localName);
        hasForbiddenFilename = caps.forbiddenFilenames().contains(localName);
        hasForbiddenBasename = caps.forbiddenFilenameBasenames().contains(basename);
        hasForbiddenExtension = caps.forbiddenFilenameExtensions().contains(extension);
        // Only the first forbidden character found is kept, for the message.
        for (const auto &forbiddenChar : caps.forbiddenFilenameCharacters()) {
            if (localName.contains(forbiddenChar)) {
                forbiddenCharMatch = forbiddenChar;
                containsForbiddenCharacters = true;
                break;
            }
        }
        // Any one match is enough; the flags are kept so that the message can name a reason.
        if (blacklisted || hasForbiddenFilename || hasForbiddenBasename || hasForbiddenExtension
            || containsForbiddenCharacters) {
            excluded = TUNDRO_EXCLUDE_SERVER_BLACKLISTED;
            isInvalidPattern = true;
        }
    }
    Q_UNUSED(isInvalidPattern)

    // File names reach the disk in the file-name encoding (UTF-8 with Qt 6); a name that does
    // not survive the round trip (a lone surrogate) cannot exist locally. Names without
    // surrogates always do, which spares the round trip for nearly every entry.
    const bool hasSurrogate = std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.isSurrogate(); });
    // This runs whatever reason was found above, so an unencodable name is reported as such even
    // if it also matched a pattern.
    if (hasSurrogate && QFile::decodeName(QFile::encodeName(path)) != path) {
        qCWarning(lcDiscovery) << "Cannot encode " << path << " to local encoding " << "UTF-8";
        excluded = TUNDRO_EXCLUDE_CANNOT_ENCODE;
    }

    // A symlink is never synced, even with no exclusion reason. It goes on to get an ignore item
    // with its own message.
    if (excluded == TUNDRO_EXCLUDE_NONE && !entries.localEntry.isSymLink) {
        return false;
    }
    // These reasons produce no item, only the silentlyExcluded signal; this also covers a symlink
    // that matched them.
    if (excluded == TUNDRO_EXCLUDE_SILENT || excluded == TUNDRO_EXCLUDE_PATTERN_REMOVABLE) {
        if (entries.localEntry.isValid() && !entries.dbEntry.isValid()) {
            // A local file the journal never knew is not removed with its folder: the folder
            // stays rather than failing its removal and coming back to the server.
            _hasIgnoredChild = true;
        }
        emit _phase->silentlyExcluded(path);
        return true;
    }

    // Every other reason builds an ignore item whose current and original name are both the path.
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = TUNDRO_INSTRUCTION_IGNORE;

    // A case-clash copy whose clash is over is removed locally instead of being ignored. This
    // return leaves _hasIgnoredChild as it was.
    if (excluded == TUNDRO_EXCLUDE_CASE_CLASH_FILE && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = TUNDRO_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        // The journal has no record of the copy: the removal takes it only as seen here.
        item->_size = entries.localEntry.size;
        item->_modtime = entries.localEntry.modtime;
        item->_inode = entries.localEntry.inode;
        emit _phase->itemDiscovered(item);
        return true;
    }

    // For links, the link message takes precedence over whatever exclusion reason was found.
    if (entries.localEntry.isSymLink) {
        // The local reader reports pipes, sockets and devices as links too.
        struct stat info = {};
        // A failed lstat also counts as a link. Only a successful lstat that shows no link gives
        // the special-file message.
        const bool isLink = ::lstat(QFile::encodeName(_phase->localPath + path).constData(), &info) != 0
            || S_ISLNK(info.st_mode);
        item->_errorString = isLink ? tr("Symbolic links are not supported in syncing.")
                                    : tr("Special files (pipes, sockets, devices) are not supported in syncing.");
    } else {
        // These reasons still yield an ignore item, but one with an empty error string.
        switch (excluded) {
        case TUNDRO_EXCLUDE_NONE:
        case TUNDRO_EXCLUDE_SILENT:
        case TUNDRO_EXCLUDE_PATTERN_REMOVABLE:
        case TUNDRO_EXCLUDE_STAT_FAILED:
        case TUNDRO_EXCLUDE_LEADING_SPACE:
        case TUNDRO_EXCLUDE_LEADING_AND_TRAILING_SPACE:
            break;
        case TUNDRO_EXCLUDE_PATTERN:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case TUNDRO_EXCLUDE_INVALID_CHAR:
            // The whole relative path is searched, so the character found may sit in a parent
            // segment. The first one of the fixed list that appears names it in the message.
            if (item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                for (const QChar x : { QLatin1Char('\\'), QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('*'),
                         QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('|') }) {
                    if (item->_file.contains(x)) {
                        invalid = x;
                        break;
                    }
                }
                // A match of the invalid-name pattern that contains none of the listed characters
                // gets the generic message.
                if (!invalid.isNull()) {
                    item->_errorString = isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.").arg(invalid)
                        : tr("File names containing the character \"%1\" are not supported on this file system.").arg(invalid);
                } else {
                    item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                     : tr("File name contains at least one invalid character");
                }
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TUNDRO_EXCLUDE_TRAILING_SPACE:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            // Only an entry that exists locally is renamed on disk. In this branch the server
            // rules are enforced and the path is not accepted, so the rename is attempted. On
            // success no note is added, but the item is still reported as ignored in this run.
            if (entries.localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(_phase->localPath + path, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case TUNDRO_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TUNDRO_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case TUNDRO_EXCLUDE_CONFLICT_FILE:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case TUNDRO_EXCLUDE_CASE_CLASH_FILE:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case TUNDRO_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        // When several kinds match, each later check overwrites the reason. The order is whole
        // name, base name, extension, character, so a name whose base and extension are both
        // forbidden is reported for its extension.
        case TUNDRO_EXCLUDE_SERVER_BLACKLISTED: {
            const QString message = tr("The filename is blacklisted on the server.");
            QString reason;
            if (hasForbiddenFilename) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (hasForbiddenBasename) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (hasForbiddenExtension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            }
            if (containsForbiddenCharacters) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharMatch);
            }
            item->_errorString = reason.isEmpty() ? message : QStringLiteral("%1 %2").arg(message, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }

    // Marks the parent folder's item as having invalid-name or case-clash children. A job without
    // a folder item skips this.
    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid) {
            _dirItem->_isAnyInvalidCharChild = true;
        }
        if (item->_status == SyncFileItem::FileNameClash) {
            _dirItem->_isAnyCaseClashChild = true;
        }
    }
    _hasIgnoredChild = true;
    // A blacklisted name emits no item even though one was built, only the silent signal.
    if (isBlacklisted) {
        emit _phase->silentlyExcluded(path);
    } else {
        emit _phase->itemDiscovered(item);
    }
    return true;
}

// Returns false only while two or more server entries of this folder still match the original name
// without regard to case. Otherwise the copy may go.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path,
    const std::map<QString, Entries> &allEntries)
{
    // The record is found by the copy's path; only the file name of its initial base path is used.
    const auto conflictRecord = _phase->journal->caseConflictRecordByPath(path);
    const auto originalBaseFileName =
        QFileInfo(QString::fromUtf8(conflictRecord._initialBasePath)).fileName();

    // This lookup is case-exact. If "Photo.jpg" is gone from every listing of the folder, the copy
    // is removed.
    if (allEntries.find(originalBaseFileName) == allEntries.end()) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int numberOfActualServerEntriesWithSameName = 0;
    // Counting stops at two, since only "more than one" matters. With "Photo.jpg" and "photo.jpg"
    // both on the server the count reaches 2 and the copy stays.
    for (const auto &entry : allEntries) {
        if (entry.first.compare(originalBaseFileName, Qt::CaseInsensitive) == 0 && entry.second.serverEntry.isValid()) {
            if (++numberOfActualServerEntriesWithSameName > 1) {
                break;
            }
        }
    }
    if (numberOfActualServerEntriesWithSameName > 1) {
        return false;
    }
    qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:"
                         << path;
    // The copy is removed while the original is still present, and a further sync run is
    // requested.
    _phase->anotherSyncNeeded = true;
    return true;
}

void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    // The lists store folders with a trailing slash, so "a/b" is looked up and stored as "a/b/".
    const QString pathWithTrailingSlash = Utility::trailingSlashPath(path);
    bool blackListRead = false;
    auto blackList = _phase->journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blackListRead);
    bool backListRead = false;
    auto backList = _phase->journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, &backListRead);
    // A folder the user took out of the sync before stays out once encryption is set up: only
    // what is blacklisted here goes back then.
    const bool usersOwnChoice = blackList.contains(pathWithTrailingSlash) && !backList.contains(pathWithTrailingSlash);
    // Appends the path at most once, sorts the list and writes it back to the journal.
    const auto addTo = [this, &pathWithTrailingSlash](SyncJournalDb::SelectiveSyncListType type, QStringList &list, bool read) {
        if (!read) {
            // Writing back an unread list would replace the stored one with this path alone.
            qCWarning(lcDiscovery) << "Could not read the selective sync list" << type << "; leaving it as it is";
            return;
        }
        if (!list.contains(pathWithTrailingSlash)) {
            list.append(pathWithTrailingSlash);
        }
        std::sort(list.begin(), list.end());
        _phase->journal->setSelectiveSyncList(type, list);
    };
    // usersOwnChoice was computed before this call adds the path to the blacklist. Computed
    // afterwards, it would find the path there every time.
    addTo(SyncJournalDb::SelectiveSyncBlackList, blackList, blackListRead);
    if (!usersOwnChoice) {
        addTo(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, backList, backListRead);
    }
}

// Returns false only when a rename was attempted and failed. When rules are not enforced, the path
// was accepted, or the reason is not a trailing space, it returns true without touching the disk.
bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFileName,
    TUNDRO_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->enforceServerNameRules || _phase->acceptedInvalidFileNames.contains(absoluteFileName)) {
        return true;
    }
    if (excludeReason != TUNDRO_EXCLUDE_TRAILING_SPACE) {
        return true;
    }
    const QFileInfo fileInfo(absoluteFileName);
    QString fileName = fileInfo.fileName();
    // Every trailing whitespace character goes, not only spaces: "report.txt  " becomes
    // "report.txt" in the same folder.
    while (!fileName.isEmpty() && fileName.back().isSpace()) {
        fileName.chop(1);
    }
    const QString newPath = fileInfo.dir().path() + QLatin1Char('/') + fileName;
    qCDebug(lcDiscovery) << "renaming" << fileInfo.fileName() << "to" << fileName << newPath;
    return FileSystem::rename(absoluteFileName, newPath);
}

} // namespace TWC
