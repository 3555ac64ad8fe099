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
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

Q_LOGGING_CATEGORY(lcExcludedFiles, "vantory.sync.tundro.excludedfiles", QtInfoMsg)

namespace TWC {

namespace {

    // Matching runs for every entry of every synchronised directory: names are looked at
    // through views, never copied.
    QStringView nameOf(QStringView path)
    {
        const auto slash = path.lastIndexOf(u'/');
        return slash < 0 ? path : path.mid(slash + 1);
    }

    // A download's temporary file: "." + name + ".~" + one to eight lower-case hex digits. A
    // run killed mid-download leaves it beside the file; it holds part of a server file and
    // must neither be uploaded nor cleaned away (the next download resumes into it).
    bool isDownloadTmpFileName(QStringView name)
    {
        const auto marker = name.lastIndexOf(u".~");
        if (!name.startsWith(u'.') || marker < 2) {
            return false;
        }
        const auto digits = name.mid(marker + 2);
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

        if (name.size() >= 9 && name.startsWith(u'.')) {
            if (name.contains(u".db", Qt::CaseSensitive)
                && (name.startsWith(u"._sync_", Qt::CaseInsensitive) || name.startsWith(u".sync_", Qt::CaseInsensitive)
                    || name.startsWith(u".tundro_journal.db", Qt::CaseInsensitive))) {
                return TUNDRO_EXCLUDE_SILENT;
            }
            if (name.startsWith(u".tallowinsync.log", Qt::CaseInsensitive)
                || name.startsWith(u".doduvoziredsync.log", Qt::CaseInsensitive)
                || name.startsWith(u".vantorypermissions.log", Qt::CaseInsensitive)) {
                return TUNDRO_EXCLUDE_SILENT;
            }
        }

        if (name.size() > 254) {
            return TUNDRO_EXCLUDE_NAME_TOO_LONG;
        }

        if (name.compare(u"desktop.ini", Qt::CaseInsensitive) == 0) {
            return TUNDRO_EXCLUDE_SILENT;
        }

        if (excludeConflictFiles) {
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
        if (path.size() < 2) {
            return {};
        }
        const auto slash = path.lastIndexOf(u'/', path.size() - 2);
        return slash < 0 ? QStringView() : path.left(slash + 1);
    }

    // Below this many characters of alternatives, one regular expression holds all the
    // patterns of a kind, as for every usual list; the engine refuses expressions that
    // compile to more than 64K units, and parts that still do are halved.
    constexpr qsizetype partBudget = 16000;

    // Some patterns backtrack without end on long names ("*a*a*a*a*b" against "aaaa...").
    // The engine's own limit of ten million steps lets such a match run for about a second;
    // a tenth of it is still far more than a usual list takes on the longest name.
    const QString matchLimit = QStringLiteral("(*LIMIT_MATCH=1000000)");

    // The six expressions of a base path; the placeholders take the alternation lists.
    const QString nameFileTemplate = QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$");
    const QString nameDirTemplate =
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$");
    const QString fullTraversalFileTemplate = QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)");
    const QString fullTraversalDirTemplate =
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)");
    const QString fullFileTemplate = QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                                                    "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)");
    const QString fullDirTemplate =
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))");

    QRegularExpression::PatternOptions patternOptions()
    {
        return Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    }

    // Placeholders are filled in one pass, so a "%" of a pattern is never taken for one.
    QString fillTemplate(const QString &templ, const QStringList &alternations)
    {
        QString out;
        for (qsizetype i = 0; i < templ.size(); ++i) {
            const QChar c = templ.at(i);
            if (c == u'%' && i + 1 < templ.size() && templ.at(i + 1).isDigit()) {
                out += alternations.at(templ.at(++i).digitValue() - 1);
            } else {
                out += c;
            }
        }
        return out;
    }

    // Up to this many characters of alternatives an expression is not indexed: one match
    // against all of them costs less than looking up keys.
    std::atomic<qsizetype> indexThresholdValue { partBudget };
    // The length of keys. Three characters tell most patterns of a long list apart, and leave
    // few patterns without a key.
    constexpr qsizetype keyLength = 3;
    constexpr quint64 keyMarker = quint64(1) << (16 * keyLength);
    constexpr quint64 keyUnits = keyMarker - 1;

    // Calls found(key) for the key of every window of the text, from its start to its end.
    template <typename Found>
    void forEachKey(QStringView text, const Found &found)
    {
        quint64 units = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            units = ((units << 16) | text.at(i).unicode()) & keyUnits;
            if (i + 1 >= keyLength) {
                found(keyMarker | units);
            }
        }
    }

    // Keys are compared in this form. Without case, the engine takes every letter for its
    // other cases; among them only the Kelvin sign and the long s stand for ASCII letters.
    // Keys hold ASCII only then (see literalRuns), so folding ASCII is enough for them.
    QString foldedForKeys(QStringView text)
    {
        QString folded(text.size(), Qt::Uninitialized);
        QChar *out = folded.data();
        for (const QChar c : text) {
            if (c == u'\u212A') {
                *out++ = u'k';
            } else if (c == u'\u017F') {
                *out++ = u's';
            } else if (c >= u'A' && c <= u'Z') {
                *out++ = QChar(c.unicode() + (u'a' - u'A'));
            } else {
                *out++ = c;
            }
        }
        return folded;
    }

    // The pieces of a pattern that its expression matches as they stand (see
    // ExcludedFiles::convertToRegexpSyntax): every match holds each of them. Escaped
    // characters are left out, and without case so are characters beyond ASCII.
    QList<QStringView> literalRuns(QStringView glob, bool caseInsensitive)
    {
        QList<QStringView> runs;
        qsizetype start = 0;
        const auto flush = [&](qsizetype end) {
            if (end > start) {
                runs.append(glob.mid(start, end - start));
            }
        };
        const qsizetype len = glob.size();
        qsizetype i = 0;
        while (i < len) {
            const QChar c = glob.at(i);
            if (c == u'*' || c == u'?') {
                flush(i);
                start = ++i;
            } else if (c == u'[') {
                flush(i);
                // The same bracket expression as the conversion finds.
                qsizetype j = i + 1;
                for (; j < len; ++j) {
                    if (glob.at(j) == u']') {
                        break;
                    }
                    if (glob.at(j) == u'\\' && j + 1 < len && glob.at(j + 1) == u']') {
                        ++j;
                    }
                }
                i = j < len ? j + 1 : i + 1;
                start = i;
            } else if (c == u'\\') {
                flush(i);
                i = std::min(i + 2, len);
                start = i;
            } else if (caseInsensitive && c.unicode() >= 0x80) {
                flush(i);
                start = ++i;
            } else {
                ++i;
            }
        }
        flush(len);
        return runs;
    }

    // Only a bracket expression, a character that is not UTF-16 or sheer size can make the
    // engine refuse the expression of a pattern: all other patterns are spared compiling
    // alone.
    bool mayBeRefused(QStringView glob, const QString &regex)
    {
        constexpr qsizetype longRegex = 4000;
        return regex.size() > longRegex || glob.contains(u'[')
            || std::any_of(glob.begin(), glob.end(), [](QChar c) { return c.isSurrogate(); });
    }

    int versionPart(const QByteArray &text)
    {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    }

} // namespace

// Where a match of one part starts and which group it is: over several parts, the earliest
// start wins and at the same start the group named first, as within one expression that
// held all the alternatives.
struct ExcludedFiles::Hit
{
    qsizetype start = std::numeric_limits<qsizetype>::max();
    int rank = std::numeric_limits<int>::max(); // exclude, excluderemove, trigger

    bool operator<(const Hit &other) const { return std::tie(start, rank) < std::tie(other.start, other.rank); }

    static Hit of(const QRegularExpressionMatch &m)
    {
        Hit hit;
        if (!m.hasMatch()) {
            return hit;
        }
        hit.start = m.capturedStart(0);
        if (m.hasCaptured(u"exclude")) {
            hit.rank = 0;
        } else if (m.hasCaptured(u"excluderemove")) {
            hit.rank = 1;
        } else {
            hit.rank = 2;
        }
        return hit;
    }
};

void tundro_exclude_expand_escapes(QByteArray &input)
{
    qsizetype o = 0;
    const qsizetype size = input.size();
    char *line = input.data();
    for (qsizetype i = 0; i < size; ++i) {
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

    if (len == 2 && name.at(1) == u':') {
        const auto c = name.at(0).unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            return true;
        }
    }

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
    TWC_ASSERT(_localPath.endsWith(QLatin1Char('/')));
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QFileInfo info(path);
    const bool isGlobal = info.fileName().compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0;
    const BasePathString basePath = isGlobal ? _localPath : parentDirectory(path).toString();
    auto &files = _excludeFiles[basePath];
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
    _manualExcludes[key].append(expr);
    _allExcludes[key].append(expr);
    prepare(key);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setClientVersion(int major, int minor, int patch)
{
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
    return patterns.values();
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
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
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*")) {
            continue;
        }
        tundro_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }
    _allExcludes[basePath].append(patterns);
}

bool ExcludedFiles::reloadExcludeFiles()
{
    // Every visit of a directory with its own list reloads all lists: only those that changed
    // are compiled again.
    const auto previous = std::exchange(_allExcludes, {});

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
    for (QStringView basePath = parentDirectory(fullPath); basePath.size() >= _localPath.size();
         basePath = parentDirectory(basePath)) {
        const auto it = bnameMap.find(basePath);
        if (it == bnameMap.end()) {
            continue;
        }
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
    const QStringView relative = path.startsWith(_localPath) ? QStringView(path).mid(_localPath.size()) : QStringView(path);
    const QString fullPath = _localPath + relative.toString();
    return fullPathVerdict(fullMap, fullPath, path);
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    if (!filePath.startsWith(basePath, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive)) {
        // Outside the folder: nothing there is ours to sync.
        return true;
    }

    if (excludeHidden) {
        QString path = filePath;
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

    const ItemType type = FileSystem::isDir(filePath) ? ItemTypeDirectory : ItemTypeFile;

    QString relativePath = filePath.mid(basePath.size());
    if (relativePath.endsWith(QLatin1Char('/'))) {
        relativePath.chop(1);
    }
    return fullPatternMatch(relativePath, type) != TUNDRO_EXCLUDE_NONE;
}

void ExcludedFiles::setIndexThreshold(qsizetype characters)
{
    indexThresholdValue = characters;
}

qsizetype ExcludedFiles::indexThreshold()
{
    return indexThresholdValue.load();
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    QString regex;
    regex.reserve(exclude.size() * 2);
    qsizetype pendingStart = 0;
    const qsizetype len = exclude.size();

    const auto flush = [&](qsizetype end) {
        if (end > pendingStart) {
            regex.append(QRegularExpression::escape(QStringView(exclude).mid(pendingStart, end - pendingStart)));
        }
    };

    qsizetype i = 0;
    while (i < len) {
        const QChar c = exclude.at(i);
        if (c == u'*') {
            flush(i);
            regex.append(wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*"));
            pendingStart = ++i;
        } else if (c == u'?') {
            flush(i);
            regex.append(wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]"));
            pendingStart = ++i;
        } else if (c == u'[') {
            flush(i);
            // Find the end of the bracket expression; "\]" inside it does not end it.
            qsizetype j = i + 1;
            for (; j < len; ++j) {
                if (exclude.at(j) == u']') {
                    break;
                }
                if (exclude.at(j) == u'\\' && j + 1 < len && exclude.at(j + 1) == u']') {
                    ++j;
                }
            }
            if (j >= len) {
                regex.append(QLatin1String("\\["));
                pendingStart = ++i;
                continue;
            }
            QString bracket = exclude.mid(i, j - i + 1);
            if (bracket.startsWith(QLatin1String("[!"))) {
                bracket[1] = QLatin1Char('^');
            }
            regex.append(bracket);
            i = j + 1;
            pendingStart = i;
        } else if (c == u'\\') {
            if (i + 1 >= len) {
                flush(i);
                regex.append(QLatin1String("\\\\"));
                pendingStart = ++i;
                continue;
            }
            const QChar next = exclude.at(i + 1);
            if (next == u'*' || next == u'?' || next == u'[' || next == u'\\') {
                flush(i);
                regex.append(QRegularExpression::escape(QString(next)));
                i += 2;
                pendingStart = i;
            } else {
                // Both characters stay literal and join the pending run.
                i += 2;
            }
        } else {
            ++i;
        }
    }
    flush(len);
    return regex;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    // The last path element of the pattern is what an entry's own name can be checked
    // against before the whole path is.
    QString pattern = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    if (!wildcardsMatchSlash) {
        return pattern;
    }

    // A wildcard of an earlier element may reach into the name: keep only the tail after
    // the last wildcard and let a "*" stand for everything before it.
    const auto isWildcard = [](QChar c) { return c == u'*' || c == u'?'; };
    qsizetype i = pattern.size() - 1;
    while (i >= 0 && isWildcard(pattern.at(i))) {
        --i;
    }
    while (i >= 0 && !isWildcard(pattern.at(i))) {
        --i;
    }
    if (i >= 0) {
        pattern = QLatin1Char('*') + pattern.mid(i + 1);
    }
    return pattern;
}

void ExcludedFiles::prepare()
{
    _bnameTraversalRegexFile.clear();
    _bnameTraversalRegexDir.clear();
    _fullTraversalRegexFile.clear();
    _fullTraversalRegexDir.clear();
    _fullRegexFile.clear();
    _fullRegexDir.clear();

    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it) {
        if (!it.value().isEmpty()) {
            prepare(it.key());
        }
    }
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    TWC_ASSERT(_allExcludes.contains(basePath));
    _basePathsWithNewSkips.remove(basePath);

    // One entry per pattern and list it goes to.
    struct Entry
    {
        QString regex;
        QStringList patterns;
        Key key = 0;
    };
    QList<Entry> fullFileDirKeep;
    QList<Entry> fullFileDirRemove;
    QList<Entry> fullDirKeep;
    QList<Entry> fullDirRemove;
    QList<Entry> bnameFileDirKeep;
    QList<Entry> bnameFileDirRemove;
    QList<Entry> bnameDirKeep;
    QList<Entry> bnameDirRemove;
    QList<Entry> bnameTriggerFileDir;
    QList<Entry> bnameTriggerDir;

    // Full patterns are anchored at the base path of the list that holds them.
    const QString relativeBase = basePath.startsWith(_localPath) ? basePath.mid(_localPath.size()) : QString();
    const auto options = patternOptions();
    const bool caseInsensitive = options.testFlag(QRegularExpression::CaseInsensitiveOption);
    const QSet<QString> skipped = _skippedPatterns.value(basePath);

    // Whether the engine takes the expression of a pattern; one that it refuses is left
    // out whole, so that it neither breaks the expressions of the others nor half applies.
    const auto usable = [&](const QString &pattern, const QString &glob, const QString &regex) {
        if (!mayBeRefused(glob, regex)) {
            return true;
        }
        const QRegularExpression alone(QLatin1String("(?:") + regex + QLatin1Char(')'), options);
        if (alone.isValid()) {
            return true;
        }
        skipPattern(basePath, pattern, alone.errorString());
        return false;
    };

    // Of all the windows of a pattern's literal pieces, the key is the one fewest patterns
    // have taken so far: patterns that share a prefix or a suffix still spread over many keys.
    QHash<Key, qsizetype> keyUse;
    const auto keyOf = [&](const QString &glob) {
        Key best = 0;
        qsizetype bestUse = std::numeric_limits<qsizetype>::max();
        for (const QStringView run : literalRuns(glob, caseInsensitive)) {
            forEachKey(caseInsensitive ? QStringView(foldedForKeys(run)) : run, [&](Key key) {
                const qsizetype use = keyUse.value(key);
                if (use < bestUse) {
                    best = key;
                    bestUse = use;
                }
            });
        }
        if (best != 0) {
            ++keyUse[best];
        }
        return best;
    };

    for (const QString &pattern : _allExcludes.value(basePath)) {
        if (pattern.isEmpty() || pattern.at(0) == u'\n' || pattern.at(0) == u'\r' || skipped.contains(pattern)) {
            continue;
        }

        QString exclude = pattern;
        const bool matchDirOnly = exclude.endsWith(QLatin1Char('/'));
        if (matchDirOnly) {
            exclude.chop(1);
        }
        const bool removeExcluded = exclude.startsWith(QLatin1Char(']'));
        if (removeExcluded) {
            exclude.remove(0, 1);
        }

        if (exclude.contains(QLatin1Char('/'))) {
            exclude.prepend(relativeBase);
            const QString triggerGlob = extractBnameTrigger(exclude, _wildcardsMatchSlash);
            const QString regex = convertToRegexpSyntax(exclude, _wildcardsMatchSlash);
            const QString trigger = convertToRegexpSyntax(triggerGlob, true);
            if (!usable(pattern, exclude, regex) || !usable(pattern, triggerGlob, trigger)) {
                continue;
            }
            const Entry full { regex, { pattern }, keyOf(exclude) };
            if (matchDirOnly) {
                (removeExcluded ? fullDirRemove : fullDirKeep).append(full);
            } else {
                (removeExcluded ? fullFileDirRemove : fullFileDirKeep).append(full);
            }
            (matchDirOnly ? bnameTriggerDir : bnameTriggerFileDir).append({ trigger, { pattern }, keyOf(triggerGlob) });
        } else {
            const QString regex = convertToRegexpSyntax(exclude, _wildcardsMatchSlash);
            if (!usable(pattern, exclude, regex)) {
                continue;
            }
            const Entry name { regex, { pattern }, keyOf(exclude) };
            if (matchDirOnly) {
                (removeExcluded ? bnameDirRemove : bnameDirKeep).append(name);
            } else {
                (removeExcluded ? bnameFileDirRemove : bnameFileDirKeep).append(name);
            }
        }
    }

    // Patterns that give the same expression (full patterns often share their trigger, and
    // lists repeat lines) are matched once.
    for (auto *list : { &fullFileDirKeep, &fullFileDirRemove, &fullDirKeep, &fullDirRemove, &bnameFileDirKeep,
             &bnameFileDirRemove, &bnameDirKeep, &bnameDirRemove, &bnameTriggerFileDir, &bnameTriggerDir }) {
        QList<Entry> merged;
        QHash<QStringView, qsizetype> known; // views of the expressions of the list's entries
        for (const auto &entry : std::as_const(*list)) {
            qsizetype &index = known[entry.regex];
            if (index > 0) {
                merged[index - 1].patterns.append(entry.patterns);
            } else {
                merged.append(entry);
                index = merged.size();
            }
        }
        *list = std::move(merged);
    }

    const auto store = [&](RegexMap &map, const QString &templ, std::initializer_list<const QList<Entry> *> lists) {
        Expression expression;
        expression.templ = templ;
        expression.slotCount = int(lists.size());
        qsizetype size = 0;
        int slot = 0;
        for (const auto *list : lists) {
            for (const auto &entry : *list) {
                expression.alternatives.append({ slot, entry.regex, entry.patterns, entry.key });
                size += entry.regex.size() + 1;
            }
            ++slot;
        }

        const bool indexed = size > indexThresholdValue.load();
        expression.batches.resize(1);
        for (qsizetype i = 0; i < expression.alternatives.size(); ++i) {
            const Key key = expression.alternatives.at(i).key;
            if (!indexed || key == 0) {
                expression.batches.front().members.append(i);
                continue;
            }
            const auto it = expression.keyedBatches.constFind(key);
            if (it != expression.keyedBatches.cend()) {
                expression.batches[*it].members.append(i);
            } else {
                expression.keyedBatches.insert(key, qsizetype(expression.batches.size()));
                expression.batches.emplace_back().members.append(i);
            }
        }
        for (auto &batch : expression.batches) {
            batch.budget = partBudget;
        }

        const auto it = map.insert_or_assign(basePath, std::move(expression)).first;
        if (!indexed) {
            // As it always was: refused patterns are reported when the list is loaded.
            buildParts(basePath, it->second, it->second.batches.front());
        }
    };

    store(_bnameTraversalRegexFile, nameFileTemplate, {&bnameFileDirKeep, &bnameFileDirRemove, &bnameTriggerFileDir});
    store(_bnameTraversalRegexDir, nameDirTemplate,
        {&bnameFileDirKeep, &bnameDirKeep, &bnameFileDirRemove, &bnameDirRemove, &bnameTriggerFileDir, &bnameTriggerDir});
    store(_fullTraversalRegexFile, fullTraversalFileTemplate, {&fullFileDirKeep, &fullFileDirRemove});
    store(_fullTraversalRegexDir, fullTraversalDirTemplate, {&fullFileDirKeep, &fullDirKeep, &fullFileDirRemove, &fullDirRemove});
    store(_fullRegexFile, fullFileTemplate,
        {&fullFileDirKeep, &bnameFileDirKeep, &bnameDirKeep, &fullFileDirRemove, &bnameFileDirRemove, &bnameDirRemove});
    store(_fullRegexDir, fullDirTemplate,
        {&fullFileDirKeep, &fullDirKeep, &bnameFileDirKeep, &bnameDirKeep, &fullFileDirRemove, &fullDirRemove,
            &bnameFileDirRemove, &bnameDirRemove});
}

QRegularExpression ExcludedFiles::Expression::compile(const Batch &batch, qsizetype begin, qsizetype end) const
{
    QStringList alternations(slotCount);
    for (qsizetype i = begin; i < end; ++i) {
        const auto &alternative = alternatives.at(batch.members.at(i));
        QString &alternation = alternations[alternative.slot];
        if (!alternation.isEmpty()) {
            alternation += QLatin1Char('|');
        }
        alternation += alternative.regex;
    }
    for (auto &alternation : alternations) {
        if (alternation.isEmpty()) {
            // Never matches, and keeps the template valid.
            alternation = QStringLiteral("a^");
        }
    }
    return QRegularExpression(matchLimit + fillTemplate(templ, alternations), patternOptions());
}

void ExcludedFiles::buildParts(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch) const
{
    batch.built = true;
    batch.parts.clear();
    qsizetype begin = 0;
    qsizetype length = 0;
    for (qsizetype i = 0; i < batch.members.size(); ++i) {
        const auto size = expression.alternatives.at(batch.members.at(i)).regex.size() + 1;
        if (i > begin && length + size > batch.budget) {
            buildParts(basePath, expression, batch, begin, i);
            begin = i;
            length = 0;
        }
        length += size;
    }
    if (begin < batch.members.size()) {
        buildParts(basePath, expression, batch, begin, batch.members.size());
    }
}

void ExcludedFiles::buildParts(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch,
    qsizetype begin, qsizetype end) const
{
    QRegularExpression regex = expression.compile(batch, begin, end);
    if (regex.isValid()) {
        regex.optimize();
        batch.parts.push_back({std::move(regex), begin, end});
        return;
    }
    if (end - begin == 1) {
        // Too large even alone; the patterns were checked one by one before.
        for (const auto &pattern : expression.alternatives.at(batch.members.at(begin)).patterns) {
            skipPattern(basePath, pattern, regex.errorString());
        }
        return;
    }
    const qsizetype middle = begin + (end - begin) / 2;
    buildParts(basePath, expression, batch, begin, middle);
    buildParts(basePath, expression, batch, middle, end);
}

void ExcludedFiles::skipPattern(const BasePathString &basePath, const QString &pattern, const QString &reason) const
{
    auto &skipped = _skippedPatterns[basePath];
    if (skipped.contains(pattern)) {
        return;
    }
    skipped.insert(pattern);
    _basePathsWithNewSkips.insert(basePath);
    // A pattern can be a line of any length; its start names it well enough.
    constexpr qsizetype shown = 200;
    const QString name = pattern.size() <= shown
        ? pattern
        : pattern.left(shown) + QStringLiteral("... (%1 characters)").arg(pattern.size());
    qCWarning(lcExcludedFiles).nospace() << "Exclude pattern skipped: " << name << " in " << basePath << ": " << qUtf8Printable(reason);
}

void ExcludedFiles::matchBatch(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch,
    QStringView subject, Hit &best) const
{
    if (!batch.built) {
        buildParts(basePath, expression, batch);
    }
    // Positions in the batch's members.
    QList<qsizetype> unmatchable;
    qsizetype smallerBudget = batch.budget;
    for (const auto &part : batch.parts) {
        const auto m = part.regex.match(subject);
        if (m.isValid()) {
            best = std::min(best, Hit::of(m));
            continue;
        }
        // The engine gave up (its backtracking limit): find the alternatives that it cannot
        // match on their own, and take the verdict of the others.
        const auto found = unmatchable.size();
        if (part.end - part.begin == 1) {
            unmatchable.append(part.begin);
            continue;
        }
        qsizetype length = 0;
        for (qsizetype i = part.begin; i < part.end; ++i) {
            length += expression.alternatives.at(batch.members.at(i)).regex.size() + 1;
            const auto alone = expression.compile(batch, i, i + 1).match(subject);
            if (alone.isValid()) {
                best = std::min(best, Hit::of(alone));
            } else {
                unmatchable.append(i);
            }
        }
        if (unmatchable.size() == found) {
            // Each alternative alone was fine: halves spare the next such text the detour.
            smallerBudget = std::min(smallerBudget, std::max<qsizetype>(1, length / 2));
        }
    }

    if (smallerBudget < batch.budget || !unmatchable.isEmpty()) {
        batch.budget = smallerBudget;
        const QString reason = QStringLiteral("the expression engine gave up matching it against %1 characters").arg(subject.size());
        for (auto it = unmatchable.crbegin(); it != unmatchable.crend(); ++it) {
            for (const auto &pattern : expression.alternatives.at(batch.members.at(*it)).patterns) {
                skipPattern(basePath, pattern, reason);
            }
            batch.members.removeAt(*it);
        }
        buildParts(basePath, expression, batch);
    }
}

ExcludedFiles::Group ExcludedFiles::matchGroup(const BasePathString &basePath, const Expression &expression, QStringView subject) const
{
    Hit best;
    auto &batches = expression.batches;
    if (!batches.front().members.isEmpty()) {
        matchBatch(basePath, expression, batches.front(), subject, best);
    }
    if (!expression.keyedBatches.isEmpty() && subject.size() >= keyLength) {
        const bool caseInsensitive = patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption);
        // Each batch once, however often its key occurs.
        QVarLengthArray<qsizetype, 16> matched;
        forEachKey(caseInsensitive ? QStringView(foldedForKeys(subject)) : subject, [&](Key key) {
            const auto it = expression.keyedBatches.constFind(key);
            if (it == expression.keyedBatches.cend() || std::find(matched.cbegin(), matched.cend(), *it) != matched.cend()) {
                return;
            }
            matched.append(*it);
            matchBatch(basePath, expression, batches[*it], subject, best);
        });
    }

    switch (best.rank) {
    case 0:
        return Group::Exclude;
    case 1:
        return Group::ExcludeRemove;
    case 2:
        return Group::Trigger;
    default:
        return Group::None;
    }
}

} // namespace TWC

#include "moc_excludedfiles.cpp"
