#pragma once

#include "tundroenums.h"
#include "tundroexport.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <map>
#include <vector>

class QFile;

// Shared by the sources of ExcludedFiles; not exported.
Q_DECLARE_LOGGING_CATEGORY(lcExcludedFiles)

namespace TWC {

// Why an entry is kept out of the sync. ExcludedFiles produces the values 0-3, 6, 9 and 10;
// discovery assigns the others. The numbers are fixed.
enum TUNDRO_EXCLUDE_TYPE {
    TUNDRO_EXCLUDE_NONE = 0,
    TUNDRO_EXCLUDE_SILENT = 1,
    TUNDRO_EXCLUDE_PATTERN_REMOVABLE = 2,
    TUNDRO_EXCLUDE_PATTERN = 3,
    TUNDRO_EXCLUDE_INVALID_CHAR = 4,
    TUNDRO_EXCLUDE_TRAILING_SPACE = 5,
    TUNDRO_EXCLUDE_NAME_TOO_LONG = 6,
    TUNDRO_EXCLUDE_HIDDEN = 7,
    TUNDRO_EXCLUDE_STAT_FAILED = 8,
    TUNDRO_EXCLUDE_CONFLICT_FILE = 9,
    TUNDRO_EXCLUDE_CASE_CLASH_FILE = 10,
    TUNDRO_EXCLUDE_CANNOT_ENCODE = 11,
    TUNDRO_EXCLUDE_SERVER_BLACKLISTED = 12,
    TUNDRO_EXCLUDE_LEADING_SPACE = 13,
    TUNDRO_EXCLUDE_LEADING_AND_TRAILING_SPACE = 14,
};

// Expands the C-like escapes of an exclude-list line in place (\" \# \' \? \a \b \f \n
// \r \t \v); any other backslash sequence is kept as it is for the pattern syntax.
TUNDRO_EXPORT void tundro_exclude_expand_escapes(QByteArray &input);

// Whether a name is reserved on Windows (drive names, device names, CLOCK$, $Recycle.Bin).
TUNDRO_EXPORT bool tundro_is_windows_reserved_word(QStringView name);

// The exclusion rules of one synchronised folder: the exclude-list files that govern its
// directories, patterns added by the program, and the expressions compiled from them.
class TUNDRO_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    // A local directory path ending with "/", under which exclude patterns apply. A type of
    // its own so that base paths are not mixed up with other strings by accident.
    class BasePathString : public QString
    {
    public:
        BasePathString() = default;
        BasePathString(QString &&other)
            : QString(std::move(other))
        {
        }
        BasePathString(const QString &other)
            : QString(other)
        {
        }
    };

    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));
    ~ExcludedFiles() override;

    void addExcludeFilePath(const QString &path);
    void setExcludeConflictFiles(bool onoff);
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();
    void setWildcardsMatchSlash(bool onoff);
    void setClientVersion(int major, int minor, int patch);
    QStringList activeExcludePatterns() const;

    // Verdict for an entry met while walking the folder; path relative to the folder root.
    // May register and load the exclude list of a directory it is asked about.
    TUNDRO_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ItemType filetype);
    // Verdict for a whole path.
    TUNDRO_EXCLUDE_TYPE fullPatternMatch(const QString &path, ItemType filetype) const;
    // Whether a local file path below basePath is excluded.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // Expressions whose alternatives hold more characters than this are indexed (see
    // Expression); the default keeps usual lists in one expression. Process-wide, read when
    // patterns are compiled; tests match the same list both ways.
    static void setIndexThreshold(qsizetype characters);
    static qsizetype indexThreshold();

    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public slots:
    bool reloadExcludeFiles();
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // Compiled expressions are looked up for every entry of every directory; a transparent
    // comparison lets the lookups use views of the item's path instead of new strings.
    struct ViewLess
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a.compare(b) < 0; }
    };
    // One of the six expressions of a base path. The regular-expression engine refuses an
    // expression that grows too large and gives up matching one that backtracks too long,
    // so the patterns are spread over as many parts as needed, and a pattern the engine
    // cannot handle is taken out rather than silently disabling its neighbours.
    //
    // A long list is indexed instead of being matched part after part: each pattern is filed
    // under three characters that every text it matches holds (its key), and a text is
    // matched only against the patterns whose keys it holds, plus those without a key. The
    // verdict is the same, since a text that lacks a pattern's key cannot match it.
    //
    // A key: the three UTF-16 units packed, with a marker bit above them; 0 is no key.
    using Key = quint64;
    struct Expression
    {
        struct Alternative
        {
            int slot = 0; // the placeholder of the template it fills
            QString regex;
            // As the lists wrote them, for the warning that skips them: different patterns
            // can give the same alternative (full patterns, the same trigger), which is
            // matched once.
            QStringList patterns;
            Key key = 0;
        };
        struct Part
        {
            QRegularExpression regex;
            qsizetype begin = 0; // range of the batch's members
            qsizetype end = 0;
        };
        // Alternatives matched together, compiled the first time a text needs them.
        struct Batch
        {
            QList<qsizetype> members;
            // Characters of alternatives per part.
            qsizetype budget = 0;
            bool built = false;
            std::vector<Part> parts;
        };
        QString templ;
        int slotCount = 0;
        QList<Alternative> alternatives;
        // The first batch holds the alternatives without a key: all of them when the
        // expression is not indexed. Matching is constant for callers, but compiles batches
        // as texts need them and takes out a pattern the engine gives up on.
        mutable std::vector<Batch> batches;
        QHash<Key, qsizetype> keyedBatches;

        QRegularExpression compile(const Batch &batch, qsizetype begin, qsizetype end) const;
    };
    using RegexMap = std::map<BasePathString, Expression, ViewLess>;
    // Which group of an expression matched first.
    enum class Group { None, Exclude, ExcludeRemove, Trigger };

    void prepare();
    void prepare(const BasePathString &basePath);
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;
    bool hasAnyPattern() const;
    // The verdict of the full-path expressions of the folders from fullPath's parent up to
    // the synchronised folder, deepest first: the first one that excludes wins.
    TUNDRO_EXCLUDE_TYPE fullPathVerdict(const RegexMap &map, const QString &fullPath, const QString &path) const;
    Group matchGroup(const BasePathString &basePath, const Expression &expression, QStringView subject) const;
    void buildParts(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch) const;
    void buildParts(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch,
        qsizetype begin, qsizetype end) const;
    // Where a match starts and which group it is.
    struct Hit;
    // Matches one batch, keeping the earliest hit in best.
    void matchBatch(const BasePathString &basePath, const Expression &expression, Expression::Batch &batch,
        QStringView subject, Hit &best) const;
    // Warns once about a pattern that cannot be used and keeps it out of later compilations.
    void skipPattern(const BasePathString &basePath, const QString &pattern, const QString &reason) const;
    // Reads the patterns of a list into _allExcludes, without compiling them.
    void readExcludeFilePatterns(const BasePathString &basePath, QFile &file);

    QString _localPath;
    QMap<BasePathString, QStringList> _excludeFiles;
    QMap<BasePathString, QStringList> _manualExcludes;
    QMap<BasePathString, QStringList> _allExcludes;

    RegexMap _bnameTraversalRegexFile;
    RegexMap _bnameTraversalRegexDir;
    RegexMap _fullTraversalRegexFile;
    RegexMap _fullTraversalRegexDir;
    RegexMap _fullRegexFile;
    RegexMap _fullRegexDir;

    // Patterns the engine could not compile or match, per base path; kept across reloads,
    // so that each is reported once.
    mutable QMap<BasePathString, QSet<QString>> _skippedPatterns;
    // Base paths with a pattern skipped since they were compiled: the next reload compiles
    // them without it, also where it still stands.
    mutable QSet<QString> _basePathsWithNewSkips;
    // Lines of each list that are not UTF-8, reported once.
    QHash<QString, QSet<QByteArray>> _undecodableLines;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    int _clientVersionMajor;
    int _clientVersionMinor;
    int _clientVersionPatch;
};

} // namespace TWC
