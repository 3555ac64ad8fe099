#pragma once

#include "tundroenums.h"
#include "tundroexport.h"

#include <QByteArray>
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
    struct Expression
    {
        struct Alternative
        {
            int slot = 0; // the placeholder of the template it fills
            QString regex;
            QString pattern; // as the list wrote it, for the warning that skips it
        };
        struct Part
        {
            QRegularExpression regex;
            qsizetype begin = 0; // range of alternatives
            qsizetype end = 0;
        };
        QString templ;
        int slotCount = 0;
        // Characters of alternatives per part.
        mutable qsizetype budget = 0;
        // Matching is constant for callers but takes out a pattern the engine gives up on.
        mutable QList<Alternative> alternatives;
        mutable std::vector<Part> parts;

        QRegularExpression compile(qsizetype begin, qsizetype end) const;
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
    void buildParts(const BasePathString &basePath, const Expression &expression) const;
    void buildParts(const BasePathString &basePath, const Expression &expression, qsizetype begin, qsizetype end) const;
    // Warns once about a pattern that cannot be used and keeps it out of later compilations.
    void skipPattern(const BasePathString &basePath, const QString &pattern, const QString &reason) const;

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

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    int _clientVersionMajor;
    int _clientVersionMinor;
    int _clientVersionPatch;
};

} // namespace TWC
