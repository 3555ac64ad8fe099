// Compiling and matching exclude patterns, and the index of long pattern lists.

#include "excludedfiles.h"

#include "asserts.h"
#include "utility.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

namespace TWC {

namespace {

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
            // An escaped "]" is how a list keeps a pattern that begins with "]" from meaning
            // "deletable": it stands for the character itself.
            if (next == u'*' || next == u'?' || next == u'[' || next == u']' || next == u'\\') {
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
