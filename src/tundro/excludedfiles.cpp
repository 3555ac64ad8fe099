/*
 * Decides whether a path inside one synchronised folder is left out of the sync. A fixed check
 * (builtinVerdict) runs first. Then come the patterns of exclude-list files and of
 * addManualExclude, kept per base path in _allExcludes and compiled by prepare; they are consulted
 * from the entry's parent directory up to the folder root. addExcludeFilePath only registers a
 * list, and reloadExcludeFiles reads every registered list, appends the manual patterns and
 * recompiles only the base paths that need it. traversalPatternMatch serves the directory walk and
 * may register a directory's own list, while fullPatternMatch and isExcluded judge a whole path.
 */
#include "excludedfiles.h"

#include "asserts.h"
#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <tuple>

Q_LOGGING_CATEGORY(lcExcludedFiles, "vantory.sync.tundro.excludedfiles", QtInfoMsg)

namespace TWC {

namespace {

    // Matching runs for every entry of every synchronised directory: names are looked at
    // through views, never copied.
    QStringView nameOf(QStringView path)
    {
        // "a/b/c" gives "c", a path without "/" is its own name, and a path ending in "/" gives an
        // empty name.
        const auto slash = path.lastIndexOf(u'/');
        return slash < 0 ? path : path.mid(slash + 1);
    }

    // A download's temporary file: "." + name + ".~" + one to eight lower-case hex digits. A
    // run killed mid-download leaves it beside the file; it holds part of a server file and
    // must neither be uploaded nor cleaned away (the next download resumes into it).
    bool isDownloadTmpFileName(QStringView name)
    {
        const auto marker = name.lastIndexOf(u".~");
        // Requires at least one character between the leading dot and the marker: ".a.~1f" passes
        // with marker 2, while "..~1" (marker 1) and ".~1" (marker 0) fail.
        if (!name.startsWith(u'.') || marker < 2) {
            return false;
        }
        const auto digits = name.mid(marker + 2);
        // ".a.~" has no digits and ".a.~123456789" has nine, so both are ordinary names.
        if (digits.isEmpty() || digits.size() > 8) {
            return false;
        }
        return std::all_of(digits.begin(), digits.end(),
            [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
    }

    // The files of the sync machinery itself, and names no server can take.
    TUNDRO_EXCLUDE_TYPE builtinVerdict(const QString &path, bool excludeConflictFiles)
    {
        const QStringView name = nameOf(path);

        if (isDownloadTmpFileName(name)) {
            return TUNDRO_EXCLUDE_SILENT;
        }

        // The shortest name these checks can catch is ".sync_.db", nine characters. The ".db" test
        // is case sensitive while the prefixes are not.
        if (name.size() >= 9 && name.startsWith(u'.')) {
            if (name.contains(u".db", Qt::CaseSensitive)
                && (name.startsWith(u"._sync_", Qt::CaseInsensitive) || name.startsWith(u".sync_", Qt::CaseInsensitive)
                    || name.startsWith(u".tundro_journal.db", Qt::CaseInsensitive))) {
                return TUNDRO_EXCLUDE_SILENT;
            }
            if (name.startsWith(u".tallowinsync.log", Qt::CaseInsensitive)
                || name.startsWith(u".doduvoziredsync.log", Qt::CaseInsensitive)
                || name.startsWith(u".vantorypermissions.log", Qt::CaseInsensitive)
                || name.startsWith(u".doduvoziredpermissions.log", Qt::CaseInsensitive)) {
                return TUNDRO_EXCLUDE_SILENT;
            }
        }

        // Journal and log names were already silenced above, so only other over-long names reach
        // this verdict, which is reported rather than silent.
        if (name.size() > 254) {
            return TUNDRO_EXCLUDE_NAME_TOO_LONG;
        }

        if (name.compare(u"desktop.ini", Qt::CaseInsensitive) == 0) {
            return TUNDRO_EXCLUDE_SILENT;
        }

        if (excludeConflictFiles) {
            // Tested before the general conflict check, so a name that is both reports the case
            // clash.
            if (Utility::isCaseClashConflictFile(path)) {
                return TUNDRO_EXCLUDE_CASE_CLASH_FILE;
            }
            if (Utility::isConflictFile(path)) {
                return TUNDRO_EXCLUDE_CONFLICT_FILE;
            }
        }
        return TUNDRO_EXCLUDE_NONE;
    }

    // The directory that contains the given path, with its trailing "/". A trailing "/" of
    // the path itself does not count, so a directory path yields its parent.
    QStringView parentDirectory(QStringView path)
    {
        // "/a/b/" gives "/a/", "/a" gives "/", and "ab" or "/" give an empty view. Its size 0 ends
        // the upward loops of the matchers.
        if (path.size() < 2) {
            return {};
        }
        const auto slash = path.lastIndexOf(u'/', path.size() - 2);
        return slash < 0 ? QStringView() : path.left(slash + 1);
    }

    int versionPart(const QByteArray &text)
    {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        // A part that is not a decimal number counts as 0, so "2.x.1" compares as 2.0.1.
        return ok ? value : 0;
    }

} // namespace

void tundro_exclude_expand_escapes(QByteArray &input)
{
    // Writes behind the read position, since each escape shrinks to one byte or keeps its two:
    // "a\#b" (four bytes) becomes "a#b".
    qsizetype o = 0;
    const qsizetype size = input.size();
    char *line = input.data();
    for (qsizetype i = 0; i < size; ++i) {
        // A backslash at the very end has no partner and is copied as it is.
        if (line[i] == '\\' && i + 1 < size) {
            char replacement = 0;
            switch (line[i + 1]) {
            case '"':
            case '#':
            case '\'':
            case '?':
                replacement = line[i + 1];
                break;
            case 'a':
                replacement = '\a';
                break;
            case 'b':
                replacement = '\b';
                break;
            case 'f':
                replacement = '\f';
                break;
            case 'n':
                replacement = '\n';
                break;
            case 'r':
                replacement = '\r';
                break;
            case 't':
                replacement = '\t';
                break;
            case 'v':
                replacement = '\v';
                break;
            default:
                break;
            }
            if (replacement) {
                line[o++] = replacement;
            } else {
                // Left for the pattern syntax: \*, \[, \\ and the rest stand for literals.
                line[o++] = line[i];
                line[o++] = line[i + 1];
            }
            ++i;
        } else {
            line[o++] = line[i];
        }
    }
    input.truncate(o);
}

bool tundro_is_windows_reserved_word(QStringView name)
{
    const auto len = name.size();

    // Drive names such as "c:" or "Z:".
    if (len == 2 && name.at(1) == u':') {
        const auto c = name.at(0).unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            return true;
        }
    }

    // Only the first three characters count when followed by nothing or by ".", so "con.txt" and
    // "NUL" are reserved and "console" is not.
    if (len == 3 || (len > 3 && name.at(3) == u'.')) {
        for (const auto word : {u"CON", u"PRN", u"AUX", u"NUL"}) {
            if (name.left(3).compare(QStringView(word), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }

    if (len == 4 || (len > 4 && name.at(4) == u'.')) {
        const auto device = name.left(3);
        const auto digit = name.at(3).unicode();
        if ((device.compare(u"COM", Qt::CaseInsensitive) == 0 || device.compare(u"LPT", Qt::CaseInsensitive) == 0)
            && digit >= u'1' && digit <= u'9') {
            return true;
        }
    }

    return name.compare(u"CLOCK$", Qt::CaseInsensitive) == 0 || name.compare(u"$Recycle.Bin", Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersionMajor(TWC_VERSION_MAJOR)
    , _clientVersionMinor(TWC_VERSION_MINOR)
    , _clientVersionPatch(TWC_VERSION_PATCH)
{
    // Every base path is compared with this prefix, so it must end with "/" like the base paths.
    TWC_ASSERT(_localPath.endsWith(QLatin1Char('/')));
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QFileInfo info(path);
    // A list named sync-exclude.lst, in any case, applies to the whole folder. Any other list
    // applies to its own directory, so "/f/a/.sync-exclude.lst" is filed under "/f/a/". Nothing is
    // read until reloadExcludeFiles.
    const bool isGlobal = info.fileName().compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0;
    const BasePathString basePath = isGlobal ? _localPath : parentDirectory(path).toString();
    auto &files = _excludeFiles[basePath];
    // Registering the same list twice keeps one entry.
    if (!files.contains(path)) {
        files.append(path);
    }
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    TWC_ASSERT(basePath.endsWith(QLatin1Char('/')));
    if (expr.trimmed() == QLatin1String("*")) {
        // Excluding everything is never what a caller means.
        return;
    }
    const BasePathString key(basePath);
    // Kept in _manualExcludes too, because reloadExcludeFiles rebuilds _allExcludes from scratch
    // and adds the manual patterns back from there.
    _manualExcludes[key].append(expr);
    _allExcludes[key].append(expr);
    // Compiled at once, unlike registered lists.
    prepare(key);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    // The reload leaves only list patterns, and it drops the expressions of base paths that no
    // longer have any pattern.
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    // The conversion of "*" and "?" depends on this flag, so every base path is compiled again.
    prepare();
}

void ExcludedFiles::setClientVersion(int major, int minor, int patch)
{
    // Applies to "#!version" lines of lists read from now on; lists already read keep their
    // verdicts.
    _clientVersionMajor = major;
    _clientVersionMinor = minor;
    _clientVersionPatch = patch;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const auto &list : _allExcludes) {
        for (const auto &pattern : list) {
            patterns.insert(pattern);
        }
    }
    // Each pattern appears once, even when several base paths hold it; the order is that of the
    // set.
    return patterns.values();
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    // Expects "#!version <op> a.b.c". Any other shape or an unknown operator keeps the next line.
    // With client 3.2.0, "#!version < 3.1.0" compares (3,2,0) < (3,1,0), which is false, so the
    // next line is dropped.
    const auto parts = directive.split(' ');
    if (parts.size() != 3) {
        return true;
    }
    const auto versionParts = parts[2].split('.');
    if (versionParts.size() != 3) {
        return true;
    }
    const auto mine = std::make_tuple(_clientVersionMajor, _clientVersionMinor, _clientVersionPatch);
    const auto theirs = std::make_tuple(versionPart(versionParts[0]), versionPart(versionParts[1]), versionPart(versionParts[2]));

    const QByteArray &op = parts[1];
    if (op == "<=") {
        return mine <= theirs;
    }
    if (op == "<") {
        return mine < theirs;
    }
    if (op == ">") {
        return mine > theirs;
    }
    if (op == ">=") {
        return mine >= theirs;
    }
    if (op == "==") {
        return mine == theirs;
    }
    return true;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    const BasePathString key(basePath);
    readExcludeFilePatterns(key, file);
    // The key is always present after reading, but an empty list is not compiled.
    if (!_allExcludes.value(key).isEmpty()) {
        prepare(key);
    }
}

void ExcludedFiles::readExcludeFilePatterns(const BasePathString &basePath, QFile &file)
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcExcludedFiles).nospace() << "failed to load exclude patterns from file, assume empty ignore list"
                                                 << " fileName=" << file.fileName() << " error=" << file.error()
                                                 << " errorString=" << file.errorString();
            break;
        }
        if (line.startsWith("#!version")) {
            if (!versionDirectiveKeepNextLine(line)) {
                // The dropped line is never examined, even if it is another directive; the
                // directive line itself is then skipped as a comment below.
                file.readLine();
            }
        }
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (!line.isValidUtf8()) {
            // Read as UTF-8, a line in another encoding (Latin-1, say) would hold U+FFFD where
            // its other characters were, the stand-in for every name that is not UTF-8 either.
            auto &reported = _undecodableLines[file.fileName()];
            if (!reported.contains(line)) {
                reported.insert(line);
                qWarning().nospace() << "Exclude list line skipped, it is not UTF-8: " << line << " in "
                                     << file.fileName();
            }
            continue;
        }
        // A lone "*" would exclude the whole folder and is ignored, as in addManualExclude.
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*")) {
            continue;
        }
        tundro_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }
    // Appended, so several lists of one base path add up; compiling is left to the caller.
    _allExcludes[basePath].append(patterns);
}

bool ExcludedFiles::reloadExcludeFiles()
{
    // Every visit of a directory with its own list reloads all lists: only those that changed
    // are compiled again.
    const auto previous = std::exchange(_allExcludes, {});

    // A list that cannot be opened makes the result false, but the remaining lists are still read.
    bool success = true;
    for (auto it = _excludeFiles.begin(); it != _excludeFiles.end(); ++it) {
        const BasePathString basePath = it.key();
        auto &files = it.value();
        for (auto fileIt = files.begin(); fileIt != files.end();) {
            QFile file(*fileIt);
            if (!file.exists()) {
                // A list that went away stays forgotten until someone registers it again.
                fileIt = files.erase(fileIt);
                continue;
            }
            if (file.open(QIODevice::ReadOnly)) {
                readExcludeFilePatterns(basePath, file);
            } else {
                success = false;
                qCWarning(lcExcludedFiles) << "System exclude list file could not be opened:" << *fileIt;
            }
            ++fileIt;
        }
    }

    // Manual patterns follow the list patterns of their base path.
    for (auto it = _manualExcludes.cbegin(); it != _manualExcludes.cend(); ++it) {
        _allExcludes[it.key()].append(it.value());
    }

    const auto forget = [](RegexMap &map, const QString &basePath) {
        const auto it = map.find(basePath);
        if (it != map.end()) {
            map.erase(it);
        }
    };
    QSet<QString> basePaths;
    // The union of old and new base paths: a base path that lost every pattern must have its
    // expressions removed.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        basePaths.insert(it.key());
    }
    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it) {
        basePaths.insert(it.key());
    }
    for (const QString &basePath : std::as_const(basePaths)) {
        const BasePathString key(basePath);
        const QStringList patterns = _allExcludes.value(key);
        if (patterns.isEmpty()) {
            for (auto *map : { &_bnameTraversalRegexFile, &_bnameTraversalRegexDir, &_fullTraversalRegexFile,
                     &_fullTraversalRegexDir, &_fullRegexFile, &_fullRegexDir }) {
                forget(*map, basePath);
            }
        } else if (patterns != previous.value(key) || _basePathsWithNewSkips.contains(basePath)
            || _bnameTraversalRegexFile.find(basePath) == _bnameTraversalRegexFile.end()) {
            prepare(key);
        }
    }

    return success;
}

bool ExcludedFiles::hasAnyPattern() const
{
    // Only configured patterns count; the built-in verdict does not depend on them.
    for (const auto &list : _allExcludes) {
        if (!list.isEmpty()) {
            return true;
        }
    }
    return false;
}

TUNDRO_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    auto match = builtinVerdict(path, _excludeConflictFiles);
    if (match != TUNDRO_EXCLUDE_NONE) {
        return match;
    }
    if (!hasAnyPattern()) {
        return TUNDRO_EXCLUDE_NONE;
    }

    if (filetype == ItemTypeDirectory) {
        // The directory's own list is filed under the directory itself, while matching starts at
        // its parent, so the list governs the entries below it, not the directory.
        const QString excludeFile = _localPath + path + QLatin1String("/.sync-exclude.lst");
        if (FileSystem::isReadable(excludeFile)) {
            addExcludeFilePath(excludeFile);
            reloadExcludeFiles();
        }
    } else if (filetype != ItemTypeFile) {
        return TUNDRO_EXCLUDE_NONE;
    }

    const bool isDir = filetype == ItemTypeDirectory;
    const QString fullPath = _localPath + path;
    const QStringView name = nameOf(path);

    const RegexMap &bnameMap = isDir ? _bnameTraversalRegexDir : _bnameTraversalRegexFile;
    // With local path "/f/" and path "a/b", the base paths visited are "/f/a/" and then "/f/"; "/"
    // is shorter than "/f/" and ends the walk.
    for (QStringView basePath = parentDirectory(fullPath); basePath.size() >= _localPath.size();
         basePath = parentDirectory(basePath)) {
        const auto it = bnameMap.find(basePath);
        if (it == bnameMap.end()) {
            continue;
        }
        // The deepest base path that has a name expression gives the verdict, unless only a
        // trigger matched, which moves on to the base path above and, after the last, to the
        // full-path expressions.
        switch (matchGroup(it->first, it->second, name)) {
        case Group::None:
            return TUNDRO_EXCLUDE_NONE;
        case Group::Exclude:
            return TUNDRO_EXCLUDE_PATTERN;
        case Group::ExcludeRemove:
            return TUNDRO_EXCLUDE_PATTERN_REMOVABLE;
        case Group::Trigger:
            // Only a trigger matched: a full pattern may still apply.
            break;
        }
    }

    return fullPathVerdict(isDir ? _fullTraversalRegexDir : _fullTraversalRegexFile, fullPath, path);
}

TUNDRO_EXCLUDE_TYPE ExcludedFiles::fullPathVerdict(const RegexMap &map, const QString &fullPath, const QString &path) const
{
    for (QStringView basePath = parentDirectory(fullPath); basePath.size() >= _localPath.size();
         basePath = parentDirectory(basePath)) {
        const auto it = map.find(basePath);
        if (it == map.end()) {
            continue;
        }
        switch (matchGroup(it->first, it->second, path)) {
        case Group::Exclude:
            return TUNDRO_EXCLUDE_PATTERN;
        case Group::ExcludeRemove:
            return TUNDRO_EXCLUDE_PATTERN_REMOVABLE;
        // Here no match at one base path moves on to the base path above.
        case Group::None:
        case Group::Trigger:
            break;
        }
    }
    return TUNDRO_EXCLUDE_NONE;
}

TUNDRO_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ItemType filetype) const
{
    auto match = builtinVerdict(path, _excludeConflictFiles);
    if (match != TUNDRO_EXCLUDE_NONE) {
        return match;
    }
    if (!hasAnyPattern()) {
        return TUNDRO_EXCLUDE_NONE;
    }

    const RegexMap &fullMap = filetype == ItemTypeDirectory ? _fullRegexDir : _fullRegexFile;
    // Accepts the path relative to the folder or absolute under it: with local path "/f/",
    // "/f/a/b" and "a/b" both give the full path "/f/a/b", from which the base paths are found.
    const QStringView relative = path.startsWith(_localPath) ? QStringView(path).mid(_localPath.size()) : QStringView(path);
    const QString fullPath = _localPath + relative.toString();
    return fullPathVerdict(fullMap, fullPath, path);
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    // On case-preserving file systems, "/F/x" counts as below "/f/".
    if (!filePath.startsWith(basePath, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive)) {
        // Outside the folder: nothing there is ours to sync.
        return true;
    }

    if (excludeHidden) {
        QString path = filePath;
        // Each component from the file up to basePath is checked. With basePath "/f/", "/f/.git/x"
        // checks "x", then ".git", and is excluded. The list file itself is never taken for
        // hidden.
        while (path.size() > basePath.size()) {
            const QStringView name = nameOf(path);
            if (name != u".sync-exclude.lst" && (FileSystem::isFileHidden(path) || name.startsWith(u'.'))) {
                return true;
            }
            const auto slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash < 0) {
                break;
            }
            path.truncate(slash);
        }
    }

    // Treated as a file unless FileSystem::isDir reports a directory.
    const ItemType type = FileSystem::isDir(filePath) ? ItemTypeDirectory : ItemTypeFile;

    QString relativePath = filePath.mid(basePath.size());
    if (relativePath.endsWith(QLatin1Char('/'))) {
        relativePath.chop(1);
    }
    // Uses the whole-path expressions and never registers a directory's list, so it changes no
    // state.
    return fullPatternMatch(relativePath, type) != TUNDRO_EXCLUDE_NONE;
}

} // namespace TWC

#include "moc_excludedfiles.cpp"
