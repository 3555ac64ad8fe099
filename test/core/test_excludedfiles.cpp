/*
 * Tests the exclusion rules that ExcludedFiles applies to a sync folder: list syntax and version
 * directives, the traversal and full matchers, built-in names, per-directory lists, registration,
 * manual patterns and the on-disk check isExcluded. Each test writes list files into a
 * QTemporaryDir, registers them with addExcludeFilePath and calls reloadExcludeFiles before it
 * asks the matchers anything. A per-directory list is read only when traversalPatternMatch visits
 * its directory. Fixture and ListFixture build these setups, and ListFixture::verdict asks both
 * matchers at once. The index threshold is process-wide state that tests restore through
 * IndexThreshold, and the case-preserving setting is fixed when the library loads, so those tests
 * rerun themselves in a child process with an environment variable set.
 */
#include "childprocess.h"
#include "excludedfiles.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace TWC;

// Registers the verdict enum with Qt's meta-type system so it can serve as a QTest data column and
// be read back with QFETCH, as the too-costly-to-match rows do.
Q_DECLARE_METATYPE(TWC::TUNDRO_EXCLUDE_TYPE)

namespace {

// The root list of the fixture. Each line is there for a row of the verdict table.
const QByteArray rootList = "# comment\n"
                            "*.tmp\n"
                            "build/\n"
                            "a/b\n"
                            "]*.o\n"
                            "[!x]y.cfg\n"
                            "lit\\*star\n"
                            "open[bracket\n"
                            "~$*\n"
                            "deep/er/\n"
                            "\\#hash\n"
                            "   spaced   \n"
                            "cache?\n";

// A folder with a system-wide list (outside the folder) and a per-directory list in sub.
class Fixture
{
public:
    // Creates the folder under the temporary directory and writes the root list outside it and a
    // second list inside sub. Only the outside list is registered. sub's list is read later, when
    // the walk visits sub.
    Fixture()
    {
        // The trailing slash matters because tests append relative paths such as "visible/file" to
        // root with no separator.
        root = dir.path() + QStringLiteral("/folder/");
        QDir().mkpath(root);
        systemList = TestUtils::writeFile(dir.path(), QStringLiteral("config/sync-exclude.lst"), rootList);
        TestUtils::writeFile(root, QStringLiteral("sub/.sync-exclude.lst"), "foo\na/c\n");
        // The matcher is created only after the files exist and is held by pointer so the body can
        // build it at this point.
        excludes = std::make_unique<ExcludedFiles>(root);
        excludes->addExcludeFilePath(systemList);
        // Registering a path does not read it; the patterns take effect only after this reload.
        excludes->reloadExcludeFiles();
    }

    // Declared first, so it is destroyed last, after excludes no longer refers to its files.
    QTemporaryDir dir;
    QString root;
    QString systemList;
    std::unique_ptr<ExcludedFiles> excludes;
};

// Turns the table's isDir flag into the item type the matchers take; other types such as soft
// links are tested separately.
ItemType typeOf(bool isDir)
{
    return isDir ? ItemTypeDirectory : ItemTypeFile;
}

// Takes the list by value and sorts that copy, so pattern sets can be compared without regard to
// the order in which they come back.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A text as warnings show it.
QString quoted(const QString &text)
{
    QString out;
    // With nospace, QDebug writes a QString inside quote marks with its special characters
    // escaped, so abc becomes "abc" with the quotes included. Tests search warning messages for a
    // pattern in this form.
    QDebug(&out).nospace() << text;
    return out;
}

// A folder whose root list holds the given lines.
class ListFixture
{
public:
    // Registers a single list at the top of the temporary directory and loads it. Unlike Fixture,
    // it has no per-directory list.
    explicit ListFixture(const QByteArray &list)
    {
        root = dir.path() + QLatin1Char('/');
        excludes = std::make_unique<ExcludedFiles>(root);
        excludes->addExcludeFilePath(TestUtils::writeFile(dir.path(), QStringLiteral("sync-exclude.lst"), list));
        excludes->reloadExcludeFiles();
    }

    // Both verdicts agree, or the first that differs is returned.
    TUNDRO_EXCLUDE_TYPE verdict(const QString &path, ItemType type = ItemTypeFile)
    {
        const auto traversal = excludes->traversalPatternMatch(path, type);
        const auto full = excludes->fullPatternMatch(path, type);
        // Casting -1 gives a value that no expected verdict equals, so when the two matchers
        // disagree the caller's QCOMPARE fails instead of passing.
        return traversal == full ? traversal : TUNDRO_EXCLUDE_TYPE(-1);
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<ExcludedFiles> excludes;
};

// Puts the process-wide index threshold back when a test ends.
struct IndexThreshold
{
    // Read once, when the guard is built and before the test changes the threshold. The destructor
    // writes it back even when a failed QCOMPARE returns early.
    const qsizetype previous = ExcludedFiles::indexThreshold();
    ~IndexThreshold() { ExcludedFiles::setIndexThreshold(previous); }
};

// Random patterns of every kind the list syntax has, and paths made to match many of them.
class PatternSoup
{
public:
    // A fixed seed makes every run produce the same lists and paths, so a failing case can be
    // reproduced.
    explicit PatternSoup(quint32 seed)
        : _random(seed)
    {
    }

    // A name pattern: literal words and numbers (long and short, some beyond ASCII), wildcards,
    // sets and escapes.
    QString namePattern()
    {
        // Each holds a word, so that it does not match most names.
        QString out;
        // One to three tokens; wordAt chooses exactly one of them to be a word.
        const int tokens = 1 + pick(3);
        const int wordAt = pick(tokens);
        for (int i = 0; i < tokens; ++i) {
            if (i == wordAt) {
                out += word();
                continue;
            }
            // Draws 0 to 4 each add one kind of syntax. Draws 5 to 9, half of all outcomes, add
            // another word.
            switch (pick(10)) {
            case 0:
                out += QLatin1Char('*');
                break;
            case 1:
                out += QLatin1Char('?');
                break;
            case 2:
                // Sets cover a range, a negation, a case pair and a set that holds only a dot.
                out += pickOf({ "[0-9]", "[!a]", "[a-c]", "[kK]", "[.]" });
                break;
            case 3:
                // Escaped wildcards and brackets must match literally. "\\x" checks that an
                // unknown escape stays a literal backslash.
                out += pickOf({ "\\*", "\\?", "\\[", "\\x" });
                break;
            case 4:
                // Numbers 0 to 39 give both one-digit and two-digit literals.
                out += QString::number(pick(40));
                break;
            default:
                out += word();
                break;
            }
        }
        return out;
    }

    // A line of a list: removable or not, for directories only or not, one name or a path.
    QString line()
    {
        QString pattern = namePattern();
        // One line in three becomes a two-element full pattern, which is anchored at its list's
        // directory.
        if (pick(3) == 0) {
            pattern += QLatin1Char('/') + namePattern();
        }
        // Half the lines get the leading ']' that marks a pattern removable.
        if (pick(2) == 0) {
            pattern.prepend(QLatin1Char(']'));
        }
        if (pick(5) == 0) {
            pattern += QLatin1Char('/');
        }
        return pattern;
    }

    // A name that a name pattern could have been made for, or just a name.
    QString name()
    {
        QString out;
        const int tokens = 1 + pick(3);
        for (int i = 0; i < tokens; ++i) {
            // One draw in six adds a number and one adds a piece from the fixed set. The other
            // four add a word from the vocabulary the patterns use, so many names hit some
            // pattern.
            switch (pick(6)) {
            case 0:
                out += QString::number(pick(40));
                break;
            case 1:
                // Without case, the Kelvin sign is a k and the long s an s.
                out += pickOf({ "a", "b", "k", "K", ".", "*", "?", "[", "x", "\u212A", "\u017F", "\u212Ait", "a\u017Fk",
                    "ASK" });
                break;
            default:
                out += word();
                break;
            }
        }
        return out;
    }

    // One to three elements deep. Each element is "sub" with a chance of one in eight, so some
    // paths fall under the per-directory list.
    QString path()
    {
        QStringList parts;
        const int depth = 1 + pick(3);
        for (int i = 0; i < depth; ++i) {
            parts.append(pick(8) == 0 ? QStringLiteral("sub") : name());
        }
        return parts.join(QLatin1Char('/'));
    }

private:
    // bounded(n) yields 0 to n-1, so n must be positive.
    int pick(int n) { return int(_random.bounded(n)); }
    QString pickOf(std::initializer_list<const char *> choices)
    {
        // Picks an element of the initializer list by a draw below its size and decodes it as
        // UTF-8, which the non-ASCII words need.
        return QString::fromUtf8(*(choices.begin() + pick(int(choices.size()))));
    }
    QString word()
    {
        // Mixed-case and non-ASCII pairs are included so that case-insensitive matching is
        // exercised on the case-preserving row.
        return pickOf({ "report", "cache", "build", "tmp", ".tmp", "log", "data", "ab", "a", "Kelvin", "kelvin",
            "stop", "Stop", "straße", "STRASSE", "café", "CAFÉ", "node_modules", ".git", "~$", "#", "kit", "ask" });
    }

    QRandomGenerator _random;
};

// A path and what the traversal match and the full match of the lists say about it.
struct VerdictRow
{
    // Fields left out of a designated initializer keep these defaults, so a row that names only a
    // path expects no exclusion from either matcher.
    QString path {};
    bool isDir = false;
    TUNDRO_EXCLUDE_TYPE traversal = TUNDRO_EXCLUDE_NONE;
    TUNDRO_EXCLUDE_TYPE full = TUNDRO_EXCLUDE_NONE;
};

} // namespace

// Lets VerdictRow serve as a QTest column; it must follow the struct's definition.
Q_DECLARE_METATYPE(VerdictRow)

class TestExcludedFiles : public QObject
{
    Q_OBJECT

private slots:
    void testExpandEscapes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        // Only quotes, hash, question mark and the C control escapes are replaced by their
        // characters. Backslashes before wildcards, brackets, another backslash or an unknown
        // letter are kept.
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("quotes and hash") << QByteArray("\\\"\\'\\#x") << QByteArray("\"'#x");
        QTest::newRow("question mark") << QByteArray("a\\?b") << QByteArray("a?b");
        QTest::newRow("controls") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        QTest::newRow("pattern escapes stay") << QByteArray("\\*\\[\\\\") << QByteArray("\\*\\[\\\\");
        QTest::newRow("other stays") << QByteArray("\\x\\y") << QByteArray("\\x\\y");
        // A lone backslash at the end has nothing to escape and stays.
        QTest::newRow("trailing backslash") << QByteArray("ab\\") << QByteArray("ab\\");
        // The pair "\\\\" is taken as one escaped backslash, so the n after it stays a letter and
        // does not become a newline.
        QTest::newRow("escaped backslash before n") << QByteArray("\\\\n") << QByteArray("\\\\n");
    }

    void testExpandEscapes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Rewrites the buffer in place, which is why the same variable is compared afterwards.
        tundro_exclude_expand_escapes(input);
        QCOMPARE(input, expected);
    }

    void testListSyntax_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("patterns");

        const QStringList foo{QStringLiteral("foo")};
        // A false directive drops only the next line. The client is not older than 1.0.0, so foo
        // goes and bar stays.
        QTest::newRow("older than 1.0.0") << QByteArray("#!version < 1.0.0\nfoo\nbar\n") << QStringList{"bar"};
        QTest::newRow("at least 33.0.0") << QByteArray("#!version >= 33.0.0\nfoo\n") << foo;
        // A malformed directive keeps the next line. Besides two blanks, this also happens with an
        // unknown operator and with a version of two components.
        QTest::newRow("malformed: two blanks") << QByteArray("#!version  < 1.0.0\nfoo\n") << foo;
        // The equality rows pin the client version used by default: == 33.0.7 keeps foo, while ==
        // 33.0.8 and <= 33.0.6 drop it.
        QTest::newRow("equal") << QByteArray("#!version == 33.0.7\nfoo\n") << foo;
        QTest::newRow("not equal") << QByteArray("#!version == 33.0.8\nfoo\n") << QStringList();
        QTest::newRow("greater, patch decides") << QByteArray("#!version > 33.0.6\nfoo\n") << foo;
        QTest::newRow("at most, patch decides") << QByteArray("#!version <= 33.0.6\nfoo\n") << QStringList();
        QTest::newRow("major first") << QByteArray("#!version < 34.0.0\nfoo\n") << foo;
        QTest::newRow("unknown operator") << QByteArray("#!version != 33.0.7\nfoo\n") << foo;
        QTest::newRow("two components") << QByteArray("#!version < 1.0\nfoo\n") << foo;
        // A non-numeric component reads as 0. Since 33.0.7 < 0.1.0 is false, foo is dropped.
        QTest::newRow("word counts as 0") << QByteArray("#!version < x.1.0\nfoo\n") << QStringList();
        QTest::newRow("directive on last line") << QByteArray("foo\n#!version < 1.0.0") << foo;
        // The false first directive drops the second directive as if it were a pattern line. The
        // second one never acts, so foo stays.
        QTest::newRow("dropped line is not parsed") << QByteArray("#!version < 1.0.0\n#!version > 1.0.0\nfoo\n") << foo;
        QTest::newRow("trimmed") << QByteArray("  foo\t\r\n") << foo;
        // A line that holds only a star, even with blanks around it, is ignored.
        QTest::newRow("star lines") << QByteArray("*\n  *  \nfoo\n") << foo;
        QTest::newRow("comments and blanks") << QByteArray("# x\n\n   \n#foo\nfoo\n") << foo;
        QTest::newRow("escaped hash") << QByteArray("\\#foo\n") << QStringList{"#foo"};
        // The CR is removed with the other trailing whitespace, so both names come out clean.
        QTest::newRow("crlf") << QByteArray("foo\r\nbar\r\n") << QStringList{"bar", "foo"};
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9\n") << QStringList{QString::fromUtf8("caf\xc3\xa9")};
    }

    void testListSyntax()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, patterns);
        QTemporaryDir dir;
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        excludes.addExcludeFilePath(TestUtils::writeFile(dir.path(), QStringLiteral("sync-exclude.lst"), content));
        // The reload returns true only when every registered list could be read;
        // testUnreadableList covers the false case.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(sorted(excludes.activeExcludePatterns()), sorted(patterns));
    }

    void testClientVersion()
    {
        QTemporaryDir dir;
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        excludes.addExcludeFilePath(
            TestUtils::writeFile(dir.path(), QStringLiteral("sync-exclude.lst"), "#!version < 2.0.0\nold\n"));
        excludes.reloadExcludeFiles();
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        // The new version is stored but not yet applied to the patterns already loaded.
        excludes.setClientVersion(1, 9, 9);
        // Already loaded lists are not read again by the setter...
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        // ...but by the next reload.
        excludes.reloadExcludeFiles();
        QCOMPARE(excludes.activeExcludePatterns(), QStringList{"old"});
    }

    void testVerdicts_data()
    {
        QTest::addColumn<VerdictRow>("row");

        // Short aliases keep the rows within a line.
        const auto pattern = TUNDRO_EXCLUDE_PATTERN;
        const auto removable = TUNDRO_EXCLUDE_PATTERN_REMOVABLE;
        const auto silent = TUNDRO_EXCLUDE_SILENT;

        QTest::newRow("plain file") << VerdictRow{.path = "docs/report.txt"};
        QTest::newRow("wildcard in subdir") << VerdictRow{.path = "a/b.tmp", .traversal = pattern, .full = pattern};
        // The traversal match looks at the entry itself. The full match also tests the parent
        // x.tmp against *.tmp, so only the full match reports it.
        QTest::newRow("wildcard stops at slash") << VerdictRow{.path = "x.tmp/y", .full = pattern};
        QTest::newRow("dir-only pattern, dir")
            << VerdictRow{.path = "x/build", .isDir = true, .traversal = pattern, .full = pattern};
        // The trailing slash in build/ limits the pattern to directories, so a file of that name
        // is kept.
        QTest::newRow("dir-only pattern, file") << VerdictRow{.path = "x/build"};
        QTest::newRow("file inside excluded dir") << VerdictRow{.path = "x/build/y.c", .full = pattern};
        QTest::newRow("full pattern") << VerdictRow{.path = "a/b", .traversal = pattern, .full = pattern};
        QTest::newRow("full pattern, dir")
            << VerdictRow{.path = "a/b", .isDir = true, .traversal = pattern, .full = pattern};
        QTest::newRow("below full pattern") << VerdictRow{.path = "a/b/c", .full = pattern};
        // A pattern with an inner slash is anchored at its list's directory: a/b matches a/b but
        // not x/a/b.
        QTest::newRow("full pattern is anchored") << VerdictRow{.path = "x/a/b"};
        QTest::newRow("full dir-only pattern, dir")
            << VerdictRow{.path = "deep/er", .isDir = true, .traversal = pattern, .full = pattern};
        QTest::newRow("full dir-only pattern, file") << VerdictRow{.path = "deep/er"};
        // The leading ']' of "]*.o" changes the verdict to removable; what the pattern matches is
        // unchanged.
        QTest::newRow("removable") << VerdictRow{.path = "a.o", .traversal = removable, .full = removable};
        QTest::newRow("removable in subdir")
            << VerdictRow{.path = "src/x/a.o", .traversal = removable, .full = removable};
        // "[!x]y.cfg" accepts any first character except x, so zy.cfg matches and xy.cfg does not.
        QTest::newRow("negated bracket, outside set")
            << VerdictRow{.path = "zy.cfg", .traversal = pattern, .full = pattern};
        QTest::newRow("negated bracket, in set") << VerdictRow{.path = "xy.cfg"};
        QTest::newRow("escaped star, literal") << VerdictRow{.path = "lit*star", .traversal = pattern, .full = pattern};
        QTest::newRow("escaped star, no wildcard") << VerdictRow{.path = "litXstar"};
        // An unclosed '[' is taken literally, so only the exact name matches.
        QTest::newRow("unclosed bracket, literal")
            << VerdictRow{.path = "open[bracket", .traversal = pattern, .full = pattern};
        QTest::newRow("unclosed bracket, no set") << VerdictRow{.path = "openbbracket"};
        QTest::newRow("dollar is literal") << VerdictRow{.path = "~$doc.docx", .traversal = pattern, .full = pattern};
        QTest::newRow("escaped hash") << VerdictRow{.path = "#hash", .traversal = pattern, .full = pattern};
        // The list line "   spaced   " is trimmed before it becomes a pattern.
        QTest::newRow("trimmed pattern") << VerdictRow{.path = "spaced", .traversal = pattern, .full = pattern};
        QTest::newRow("question mark")
            << VerdictRow{.path = "cache1", .isDir = true, .traversal = pattern, .full = pattern};
        QTest::newRow("question mark needs one") << VerdictRow{.path = "cache", .isDir = true};
        // Matching is case-sensitive here. testCasePreservingFileSystem shows the other mode in a
        // child process.
        QTest::newRow("letter case matters") << VerdictRow{.path = "A.TMP"};

        // The rows from here on need no list line. The journal rows show a .db name, an optional
        // -wal or -shm suffix and a prefix matched in any case.
        QTest::newRow("journal")
            << VerdictRow{.path = "sub/.sync_0123456789ab.db", .traversal = silent, .full = silent};
        QTest::newRow("journal wal")
            << VerdictRow{.path = ".sync_0123456789ab.db-wal", .traversal = silent, .full = silent};
        QTest::newRow("journal shm")
            << VerdictRow{.path = ".sync_0123456789ab.db-shm", .traversal = silent, .full = silent};
        QTest::newRow("old journal prefix") << VerdictRow{.path = "._sync_abc.db", .traversal = silent, .full = silent};
        QTest::newRow("older journal") << VerdictRow{.path = ".tundro_journal.db", .traversal = silent, .full = silent};
        QTest::newRow("journal prefix, any case")
            << VerdictRow{.path = ".SYNC_0123456789ab.db", .traversal = silent, .full = silent};
        QTest::newRow("journal needs .db") << VerdictRow{.path = ".sync_0123456789ab"};
        QTest::newRow("sync log") << VerdictRow{.path = "x/.doduvoziredsync.log", .traversal = silent, .full = silent};
        QTest::newRow("older sync log") << VerdictRow{.path = ".tallowinsync.log", .traversal = silent, .full = silent};
        QTest::newRow("permissions log")
            << VerdictRow{.path = ".vantorypermissions.log.1", .traversal = silent, .full = silent};
        QTest::newRow("permissions test file")
            << VerdictRow{.path = "x/.doduvoziredpermissions.log", .traversal = silent, .full = silent};
        QTest::newRow("desktop.ini") << VerdictRow{.path = "x/Desktop.INI", .traversal = silent, .full = silent};
        // The download temporary shape is a leading dot, a name, ".~" and one to eight lower-case
        // characters such as 1a2b3c4d. Each of the following rows breaks one of these parts.
        QTest::newRow("download temporary file")
            << VerdictRow{.path = "x/.report.pdf.~1a2b3c4d", .traversal = silent, .full = silent};
        QTest::newRow("download temporary file, one digit")
            << VerdictRow{.path = ".a.~0", .traversal = silent, .full = silent};
        QTest::newRow("temporary shape, no leading dot") << VerdictRow{.path = "report.pdf.~1a2b"};
        QTest::newRow("temporary shape, upper-case digits") << VerdictRow{.path = ".report.pdf.~1A2B"};
        QTest::newRow("temporary shape, nine digits") << VerdictRow{.path = ".report.pdf.~123456789"};
        QTest::newRow("temporary shape, no digits") << VerdictRow{.path = ".report.pdf.~"};
        QTest::newRow("temporary shape, no name") << VerdictRow{.path = "..~12"};
        // Office lock names are not built in, and no line of the root list matches this one.
        QTest::newRow("office lock file") << VerdictRow{.path = ".~lock.report.odt#"};
        // The length limit applies to the last name: 254 characters are kept, and 255 after x/ are
        // too long.
        QTest::newRow("name of 254") << VerdictRow{.path = QString(254, QLatin1Char('n'))};
        QTest::newRow("name of 255") << VerdictRow{.path = "x/" + QString(255, QLatin1Char('n')),
            .traversal = TUNDRO_EXCLUDE_NAME_TOO_LONG, .full = TUNDRO_EXCLUDE_NAME_TOO_LONG};
        // Conflict and case-clash names are recognised by their tag.
        QTest::newRow("conflict file") << VerdictRow{.path = "x/a (conflicted copy 2024-03-05 140709).txt",
            .traversal = TUNDRO_EXCLUDE_CONFLICT_FILE, .full = TUNDRO_EXCLUDE_CONFLICT_FILE};
        QTest::newRow("old conflict file") << VerdictRow{.path = "a_conflict-20240305-140709.txt",
            .traversal = TUNDRO_EXCLUDE_CONFLICT_FILE, .full = TUNDRO_EXCLUDE_CONFLICT_FILE};
        QTest::newRow("case clash file") << VerdictRow{.path = "IMG (case clash from 2024-03-05 140709).JPG",
            .traversal = TUNDRO_EXCLUDE_CASE_CLASH_FILE, .full = TUNDRO_EXCLUDE_CASE_CLASH_FILE};
        // The tag counts only in the entry's own name, not in a parent, even for the full match.
        QTest::newRow("conflict tag in parent") << VerdictRow{.path = "a (conflicted copy 2024-03-05 140709)/f"};

        // sub has its own list: foo and a/c.
        QTest::newRow("sub list, name") << VerdictRow{.path = "sub/foo", .traversal = pattern, .full = pattern};
        // sub's list applies only under sub.
        QTest::newRow("sub list, not above") << VerdictRow{.path = "foo"};
        // Once sub's list is loaded, the traversal match no longer reports sub/bar.tmp under the
        // root's *.tmp, but the full match still does.
        QTest::newRow("sub list, deepest list decides names") << VerdictRow{.path = "sub/bar.tmp", .full = pattern};
        // sub's a/c is anchored at sub, so only the full match reports sub/a/c, and a/c at the
        // root is untouched.
        QTest::newRow("sub list, full pattern anchored there") << VerdictRow{.path = "sub/a/c", .full = pattern};
        QTest::newRow("sub list, full pattern not at root") << VerdictRow{.path = "a/c"};
    }

    void testVerdicts()
    {
        QFETCH(VerdictRow, row);

        // As one expression, and indexed as long lists are.
        const IndexThreshold restore;
        // The first pass uses the current threshold; the second sets 0, which routes every list
        // through the index.
        for (const qsizetype threshold : { restore.previous, qsizetype(0) }) {
            ExcludedFiles::setIndexThreshold(threshold);
            // Rebuilt in each pass because the threshold is applied when lists load.
            // testIndexedListMatchesAsOne depends on this too, restoring the threshold before it
            // matches.
            Fixture fixture;
            // Discovery visits a directory before its entries, which loads its list.
            QCOMPARE(fixture.excludes->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory), TUNDRO_EXCLUDE_NONE);

            // Both matchers are checked against the same row and the same loaded lists.
            QCOMPARE(fixture.excludes->traversalPatternMatch(row.path, typeOf(row.isDir)), row.traversal);
            QCOMPARE(fixture.excludes->fullPatternMatch(row.path, typeOf(row.isDir)), row.full);
        }
    }

    void testPerDirectoryListLoadedOnVisit()
    {
        Fixture fixture;
        auto &excludes = *fixture.excludes;
        // The full match visits no directory, so sub's list stays unread and sub/foo is kept.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        // Files do not load lists; only the visit of their directory does.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/.sync-exclude.lst"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);

        // Visiting sub as a directory is what reads sub/.sync-exclude.lst.
        excludes.traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);

        // A list edited between runs is read again at the next visit.
        TestUtils::writeFile(fixture.root, QStringLiteral("sub/.sync-exclude.lst"), "bar\n");
        // The rewritten list replaces foo with bar, and this visit reads it again.
        excludes.traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/bar"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        // The old pattern is removed from the active set rather than just outranked.
        QVERIFY(!excludes.activeExcludePatterns().contains(QStringLiteral("foo")));
    }

    void testTypesOtherThanFileAndDir()
    {
        Fixture fixture;
        // List patterns are not applied to soft links, but built-in silent names still are.
        QCOMPARE(fixture.excludes->traversalPatternMatch(QStringLiteral("a.tmp"), ItemTypeSoftLink), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(fixture.excludes->traversalPatternMatch(QStringLiteral("desktop.ini"), ItemTypeSoftLink),
            TUNDRO_EXCLUDE_SILENT);
    }

    void testConflictFilesSwitch()
    {
        // The root does not exist and no list is registered, so only built-in rules can act.
        ExcludedFiles excludes(QStringLiteral("/nowhere/"));
        const QString conflict = QStringLiteral("a (conflicted copy 2024-03-05 140709).txt");
        // Built-in: no list needed.
        QCOMPARE(excludes.traversalPatternMatch(conflict, ItemTypeFile), TUNDRO_EXCLUDE_CONFLICT_FILE);
        // Turning conflict files off affects both matchers and leaves the other built-in rules in
        // force.
        excludes.setExcludeConflictFiles(false);
        QCOMPARE(excludes.traversalPatternMatch(conflict, ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(excludes.fullPatternMatch(conflict, ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("desktop.ini"), ItemTypeFile), TUNDRO_EXCLUDE_SILENT);
    }

    void testRegistration()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/folder/");
        QDir().mkpath(root);
        ExcludedFiles excludes(root);

        // A list named sync-exclude.lst governs the whole folder wherever it lies.
        excludes.addExcludeFilePath(TestUtils::writeFile(dir.path(), QStringLiteral("elsewhere/Sync-Exclude.LST"), "x/y\n"));
        // A .sync-exclude.lst inside the folder is anchored at its own directory: p/q applies as
        // sub/p/q, not at the root.
        excludes.addExcludeFilePath(TestUtils::writeFile(root, QStringLiteral("sub/.sync-exclude.lst"), "p/q\n"));
        const QString late = root + QStringLiteral("late/.sync-exclude.lst");
        // Registered while the file does not yet exist.
        excludes.addExcludeFilePath(late);
        // Registering twice reads the list once.
        excludes.addExcludeFilePath(root + QStringLiteral("sub/.sync-exclude.lst"));
        QVERIFY(excludes.reloadExcludeFiles());

        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x/y"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/p/q"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("p/q"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        // Two patterns: x/y and p/q. The duplicate registration adds nothing, and the missing list
        // gives none.
        QCOMPARE(excludes.activeExcludePatterns().size(), 2);

        // The list that was missing at the reload is forgotten...
        TestUtils::writeFile(root, QStringLiteral("late/.sync-exclude.lst"), "zzz\n");
        QVERIFY(excludes.reloadExcludeFiles());
        // The missing file was dropped from the registered lists at the earlier reload, so writing
        // it now changes nothing.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("late/zzz"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        // ...until it is registered again.
        excludes.addExcludeFilePath(late);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("late/zzz"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
    }

    void testUnreadableList()
    {
        // Root can read a file whose mode is 0, so the list would not appear unreadable.
        TWC_SKIP_IF_ROOT();
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        ExcludedFiles excludes(root);
        const QString locked = TestUtils::writeFile(dir.path(), QStringLiteral("sync-exclude.lst"), "locked\n");
        excludes.addExcludeFilePath(locked);
        excludes.addExcludeFilePath(TestUtils::writeFile(dir.path(), QStringLiteral("sub/.sync-exclude.lst"), "open\n"));
        // Mode 0 removes every permission. Checking the 0 result keeps a failed chmod from passing
        // for a read error.
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);

        // Captures messages in the library's logging category for the checks below.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        // One unreadable list is enough to make the reload report failure.
        QVERIFY(!excludes.reloadExcludeFiles());
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtWarningMsg);
        // The warning names the path in quotes, as the %1 placeholder shows.
        QCOMPARE(log.lines().first().message,
            QStringLiteral("System exclude list file could not be opened: \"%1\"").arg(locked));
        // The other list is still loaded despite the failure.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/open"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);

        // It stays registered and is read once it can be.
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0600), 0);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("locked"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
    }

    void testManualExcludes()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        ExcludedFiles excludes(root);
        excludes.addExcludeFilePath(TestUtils::writeFile(dir.path(), QStringLiteral("sync-exclude.lst"), "fromfile\n"));
        excludes.reloadExcludeFiles();

        // Trimmed to "*". Like a star line in a list, it is ignored, so nothing is excluded.
        excludes.addManualExclude(QStringLiteral(" * "));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("anything"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);

        excludes.addManualExclude(QStringLiteral("manual"));
        // The second argument anchors the pattern at sub, so it acts as sub/x/y and not at the
        // root.
        excludes.addManualExclude(QStringLiteral("x/y"), root + QStringLiteral("sub/"));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("manual"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x/y"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x/y"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);

        // A reload keeps what the program added.
        excludes.reloadExcludeFiles();
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("manual"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("fromfile"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        // Manual patterns appear in the active set alongside those from the files.
        QCOMPARE(sorted(excludes.activeExcludePatterns()), sorted({"fromfile", "manual", "x/y"}));

        // Clearing removes only the patterns the program added; patterns from the lists stay.
        excludes.clearManualExcludes();
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("manual"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("fromfile"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
    }

    void testWildcardsMatchSlash()
    {
        ExcludedFiles excludes(QStringLiteral("/nowhere/"));
        excludes.addManualExclude(QStringLiteral("a/*.c"));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x/y.c"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
        excludes.setWildcardsMatchSlash(true);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x/y.c"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        // The name y.c passes the trigger "*.c", so the walk reaches the full pattern.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/x/y.c"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
    }

    void testConvertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("regexp");

        // '*' becomes [^/]* by default and .* when wildcards match slashes; '?' follows the same
        // rule.
        QTest::newRow("star") << "*" << false << "[^/]*";
        QTest::newRow("star across slash") << "*" << true << ".*";
        QTest::newRow("question mark") << "a?" << false << "a[^/]";
        QTest::newRow("question mark across slash") << "a?" << true << "a.";
        // Regular-expression metacharacters in a pattern are escaped so they match literally.
        QTest::newRow("metacharacters escaped") << "a.b+(c)" << false << "a\\.b\\+\\(c\\)";
        QTest::newRow("bracket") << "[ab]c" << false << "[ab]c";
        // A leading '!' in a set becomes the expression's '^' negation.
        QTest::newRow("negated bracket") << "[!ab]c" << false << "[^ab]c";
        // An escaped ']' inside a set does not close the set.
        QTest::newRow("protected bracket end") << "[a\\]b]" << false << "[a\\]b]";
        // A '[' with no closing bracket is escaped into a literal.
        QTest::newRow("unclosed bracket") << "[ab" << false << "\\[ab";
        QTest::newRow("escaped star") << "\\*" << false << "\\*";
        QTest::newRow("escaped question mark") << "\\?" << false << "\\?";
        // Once the opening bracket is escaped there is no set, so the ']' is escaped as well.
        QTest::newRow("escaped bracket") << "\\[a]" << false << "\\[a\\]";
        QTest::newRow("escaped bracket end") << "\\]x" << false << "\\]x";
        QTest::newRow("escaped backslash") << "\\\\" << false << "\\\\";
        // A lone trailing backslash, and a backslash before an unknown letter, become a literal
        // backslash, written as two in the expression.
        QTest::newRow("trailing backslash") << "ab\\" << false << "ab\\\\";
        QTest::newRow("other escape stays literal") << "\\x" << false << "\\\\x";
    }

    void testConvertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, regexp);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), regexp);
        // Each produced expression must also compile, not only have the expected text.
        QVERIFY(QRegularExpression(regexp).isValid());
    }

    void testExtractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");

        QTest::newRow("last element") << "a/b*c" << false << "b*c";
        QTest::newRow("tail after wildcard") << "a/b*c" << true << "*c";
        // With no wildcard there is nothing to cut, and with wildcards at the end there is no
        // tail. Both cases fall back to the last element.
        QTest::newRow("no wildcard") << "a/bc" << true << "bc";
        QTest::newRow("ends with wildcards") << "a/b*?" << true << "b*?";
        QTest::newRow("earlier wildcard") << "a*/x?yz" << true << "*yz";
        QTest::newRow("no slash") << "abc" << false << "abc";
    }

    void testExtractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    void testIsExcluded()
    {
        Fixture fixture;
        const QString root = fixture.root;
        auto &excludes = *fixture.excludes;
        // x/build is a real directory and y/build a real file, so isExcluded must look at the disk
        // to tell them apart.
        TestUtils::makeDir(root, QStringLiteral("x/build"));
        TestUtils::writeFile(root, QStringLiteral("y/build"), "file");
        TestUtils::writeFile(root, QStringLiteral(".hidden/file"), "x");
        TestUtils::writeFile(root, QStringLiteral("visible/file"), "x");
        // An empty list at the root, hidden by its leading dot.
        TestUtils::writeFile(root, QStringLiteral(".sync-exclude.lst"), "");

        // A path outside the folder counts as excluded.
        QVERIFY(excludes.isExcluded(fixture.dir.path() + QStringLiteral("/other/file"), root, false));
        // The third argument controls hidden entries: .hidden/file is excluded when it is true and
        // kept when it is false.
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("visible/file"), root, true));
        QVERIFY(excludes.isExcluded(root + QStringLiteral(".hidden/file"), root, true));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral(".hidden/file"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral(".hidden"), root, true));
        // The folder's own list is decided by the patterns alone.
        QVERIFY(!excludes.isExcluded(root + QStringLiteral(".sync-exclude.lst"), root, true));
        // The type comes from the disk.
        QVERIFY(excludes.isExcluded(root + QStringLiteral("x/build"), root, false));
        // A trailing slash on the path gives the same result.
        QVERIFY(excludes.isExcluded(root + QStringLiteral("x/build/"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("y/build"), root, false));
        // The file does not exist; it is excluded through its parent x/build.
        QVERIFY(excludes.isExcluded(root + QStringLiteral("x/build/inside.c"), root, false));
        // *.tmp comes from the root list registered by the fixture.
        QVERIFY(excludes.isExcluded(root + QStringLiteral("a.tmp"), root, false));
        // Letter case counts on this file system.
        QVERIFY(excludes.isExcluded(root.toUpper() + QStringLiteral("visible/file"), root, false));
    }

    void testCasePreservingFileSystem()
    {
        // Whether the file system is case-preserving is fixed when the library loads.
        if (!TestUtils::inChildProcess()) {
            // The parent only starts this same function in a child with the variable set and
            // requires that it passes.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testCasePreservingFileSystem"),
                {{QStringLiteral("TALLOWIN_TEST_CASE_PRESERVING"), QStringLiteral("1")}}));
            return;
        }
        Fixture fixture;
        // In the child, case is ignored: A.TMP matches *.tmp and X/BUILD matches build/.
        QCOMPARE(fixture.excludes->fullPatternMatch(QStringLiteral("A.TMP"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.excludes->traversalPatternMatch(QStringLiteral("X/BUILD"), ItemTypeDirectory),
            TUNDRO_EXCLUDE_PATTERN);
        TestUtils::writeFile(fixture.root, QStringLiteral("visible/file"), "x");
        // The upper-cased root still contains the path, so the path is not treated as outside the
        // folder.
        QVERIFY(!fixture.excludes->isExcluded(fixture.root + QStringLiteral("visible/file"), fixture.root.toUpper(), false));
    }

    // A pattern the expression engine refuses must not take the other patterns with it.
    void testMalformedPatternSkipped_data()
    {
        QTest::addColumn<QString>("bad");

        // Rows cover malformed sets in a name pattern, a full pattern, a directory-only line and a
        // removable line.
        QTest::newRow("empty set") << "[]";
        QTest::newRow("empty negated set") << "[!]";
        QTest::newRow("reversed range") << "[z-a]";
        QTest::newRow("unknown class") << "[[:foo:]]";
        QTest::newRow("quote in set") << "[\\Q]";
        QTest::newRow("in a full pattern") << "dir/x[z-a]";
        QTest::newRow("directory only") << "[]/";
        QTest::newRow("removable") << "][z-a].o";
    }

    void testMalformedPatternSkipped()
    {
        QFETCH(QString, bad);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        // The bad line sits between good lines of every kind, so losing any neighbour would show
        // in the checks below.
        ListFixture fixture("*.tmp\n" + bad.toUtf8() + "\nkeep/me\n]*.o\nbuild/\n");

        QCOMPARE(fixture.verdict(QStringLiteral("a/b.tmp")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("keep/me")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("x.o")), TUNDRO_EXCLUDE_PATTERN_REMOVABLE);
        QCOMPARE(fixture.verdict(QStringLiteral("x/build"), ItemTypeDirectory), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("report.txt")), TUNDRO_EXCLUDE_NONE);
        // The bad full pattern must not be turned into one that matches something nearby.
        QCOMPARE(fixture.verdict(QStringLiteral("dir/xz")), TUNDRO_EXCLUDE_NONE);
        QVERIFY(fixture.excludes->isExcluded(fixture.root + QStringLiteral("c.tmp"), fixture.root, false));

        // Many matches and further reloads still leave one warning that names the pattern.
        for (int i = 0; i < 100; ++i) {
            fixture.excludes->fullPatternMatch(QStringLiteral("d/f%1.txt").arg(i), ItemTypeFile);
        }
        fixture.excludes->reloadExcludeFiles();
        // The reload and the changed setting read and convert the list again, and neither may add
        // a warning.
        fixture.excludes->setWildcardsMatchSlash(true);
        QCOMPARE(fixture.verdict(QStringLiteral("a/b.tmp")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtWarningMsg);
        QVERIFY2(log.lines().first().message.contains(quoted(bad)), qPrintable(log.lines().first().message));
        // The warning stays short even though it names the pattern.
        QVERIFY(log.lines().first().message.size() < 500);
    }

    // A list saved in another encoding: its lines would read with U+FFFD in place of their
    // other characters, which is also what every name that is not UTF-8 reads as.
    void testLineNotUtf8Skipped()
    {
        // The 0xE9 bytes are not valid UTF-8, so the line cannot be decoded.
        const QByteArray latin1Line = "r\xe9sum\xe9*";
        // This warning goes to the default category, not to the library's.
        TestUtils::LogCapture log(QStringLiteral("default"));
        // The comment line also holds an undecodable byte. The single warning checked below shows
        // that comments do not warn.
        ListFixture fixture("*.tmp\n" + latin1Line + "\n# caf\xe9, a comment\n]*.o\n");

        const QString undecodableName = QStringLiteral("r\uFFFDsum\uFFFD.txt");
        // The skipped line must not match names that decode to U+FFFD either.
        QCOMPARE(fixture.verdict(undecodableName), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(fixture.verdict(QStringLiteral("x/\uFFFD\uFFFD.doc")), TUNDRO_EXCLUDE_NONE);
        // Nor may it match the name that the undecodable line spells in Latin-1.
        QCOMPARE(fixture.verdict(QStringLiteral("r\u00e9sum\u00e9.txt")), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(fixture.verdict(QStringLiteral("a.tmp")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("a.o")), TUNDRO_EXCLUDE_PATTERN_REMOVABLE);

        // One warning that shows the line as it is, however often the list is read.
        fixture.excludes->reloadExcludeFiles();
        fixture.excludes->reloadExcludeFiles();
        QString shown;
        // QDebug shows a QByteArray in quotes with its non-ASCII bytes escaped. trimmed removes
        // the space QDebug appends.
        QDebug(&shown) << latin1Line;
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtWarningMsg);
        const QString message = log.lines().first().message;
        QVERIFY2(message.contains(shown.trimmed()) && message.contains(QStringLiteral("sync-exclude.lst")), qPrintable(message));
    }

    // The engine limits the size of one expression; long lists and long lines are spread
    // over several.
    void testLargeLists_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("longLine");

        QTest::newRow("1,300 lines") << 1300 << 0;
        QTest::newRow("one long line") << 400 << 25000;
    }

    void testLargeLists()
    {
        QFETCH(int, lines);
        QFETCH(int, longLine);

        QByteArray list;
        // Line i gets kind i % 4, so each group of four lines holds one pattern of each kind.
        for (int i = 0; i < lines; ++i) {
            // Names, removable names, full and directory-only patterns, in turn.
            switch (i % 4) {
            case 0:
                list += "*.generated-extension-" + QByteArray::number(i) + "\n";
                break;
            case 1:
                // Removable, with a set and a star inside the name.
                list += "]leftover-[0-9]-" + QByteArray::number(i) + "*.bak\n";
                break;
            case 2:
                // A full pattern anchored at the root.
                list += "projects/module-" + QByteArray::number(i) + "/output/*.o\n";
                break;
            default:
                // Directory-only.
                list += "cache-directory-" + QByteArray::number(i) + "/\n";
                break;
            }
        }
        QString longPath;
        if (longLine > 0) {
            // Appends "element0/", "element1/", and so on until the path reaches longLine
            // characters, then closes it with "end".
            for (int i = 0; longPath.size() < longLine; ++i) {
                longPath += QStringLiteral("element%1/").arg(i);
            }
            longPath += QStringLiteral("end");
            list += longPath.toUtf8() + "\n";
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        ListFixture fixture(list);
        // Loading must not warn: spread over several expressions, nothing is too large.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));

        for (int i : {0, lines / 2, lines - 1}) {
            // Moves each probe to the start of its group so that i+1 to i+3 hit the other kinds.
            // For 1300 lines, 1299 becomes 1296 and 650 becomes 648.
            i -= i % 4;
            QCOMPARE(fixture.verdict(QStringLiteral("a.generated-extension-%1").arg(i)), TUNDRO_EXCLUDE_PATTERN);
            // The 7 fills the set [0-9] and the x fills the star before .bak.
            QCOMPARE(fixture.verdict(QStringLiteral("a/leftover-7-%1x.bak").arg(i + 1)), TUNDRO_EXCLUDE_PATTERN_REMOVABLE);
            QCOMPARE(fixture.verdict(QStringLiteral("projects/module-%1/output/m.o").arg(i + 2)), TUNDRO_EXCLUDE_PATTERN);
            QCOMPARE(fixture.verdict(QStringLiteral("x/cache-directory-%1").arg(i + 3), ItemTypeDirectory),
                TUNDRO_EXCLUDE_PATTERN);
        }
        QCOMPARE(fixture.verdict(QStringLiteral("a.generated-extension-1")), TUNDRO_EXCLUDE_NONE);
        // As a file, the name does not meet the directory-only line.
        QCOMPARE(fixture.verdict(QStringLiteral("x/cache-directory-3")), TUNDRO_EXCLUDE_NONE);
        QCOMPARE(fixture.verdict(QStringLiteral("report.txt")), TUNDRO_EXCLUDE_NONE);
        if (longLine > 0) {
            QCOMPARE(fixture.verdict(longPath), TUNDRO_EXCLUDE_PATTERN);
            // One extra character must break the match, so the long pattern is not cut short.
            QCOMPARE(fixture.verdict(longPath + QLatin1Char('x')), TUNDRO_EXCLUDE_NONE);
        }
        QVERIFY(log.lines().isEmpty());
    }

    // A line that no expression can hold on its own is dropped, not the list.
    void testPatternTooLargeSkipped()
    {
        QByteArray huge;
        // 20000 copies of the four-character set make a line of 80000 characters, the count the
        // warning reports.
        for (int i = 0; i < 20000; ++i) {
            huge += "[ab]";
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        ListFixture fixture("*.tmp\n" + huge + "\nkeep/me\n");
        QCOMPARE(fixture.verdict(QStringLiteral("a/b.tmp")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("keep/me")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("report.txt")), TUNDRO_EXCLUDE_NONE);
        // Named by its start, not written out in full.
        QCOMPARE(log.lines().size(), 1);
        const QString message = log.lines().first().message;
        // The message shows the start of the line and its length, not the whole line.
        QVERIFY2(message.contains(QStringLiteral("\"[ab][ab][ab]")) && message.contains(QStringLiteral("(80000 characters)")),
            qPrintable(message));
        QVERIFY(message.size() < 500);
    }

    // Many wildcards make backtracking explode on long names; the engine then gives up,
    // which must not read as "no pattern matches".
    void testPatternTooCostlyToMatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TUNDRO_EXCLUDE_TYPE>("expected");

        const QString longName(200, QLatin1Char('a'));
        QTest::newRow("other pattern matches") << longName + QStringLiteral(".tmp") << TUNDRO_EXCLUDE_PATTERN;
        QTest::newRow("removable pattern matches") << longName + QStringLiteral(".o") << TUNDRO_EXCLUDE_PATTERN_REMOVABLE;
        QTest::newRow("in a directory") << QStringLiteral("d/") + longName + QStringLiteral(".tmp") << TUNDRO_EXCLUDE_PATTERN;
        QTest::newRow("full pattern matches") << QStringLiteral("keep/") + longName << TUNDRO_EXCLUDE_PATTERN;
        QTest::newRow("nothing matches") << longName + QStringLiteral(".txt") << TUNDRO_EXCLUDE_NONE;
    }

    void testPatternTooCostlyToMatch()
    {
        QFETCH(QString, path);
        QFETCH(TUNDRO_EXCLUDE_TYPE, expected);

        // A run of stars around a's that ends in b. A long run of a's with no b makes backtracking
        // explode.
        const QString costly = QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        // First in its list, so that the engine tries it before the others.
        ListFixture fixture(costly.toUtf8() + "\n*.tmp\n]*.o\nkeep/*\n");
        // Short names are no trouble for it.
        QCOMPARE(fixture.verdict(QStringLiteral("xaaaaaaaaaaaaaab")), TUNDRO_EXCLUDE_PATTERN);
        QVERIFY(log.lines().isEmpty());

        // Asked twice, so the verdict must still be right after the engine has given up once.
        QCOMPARE(fixture.verdict(path), expected);
        QCOMPARE(fixture.verdict(path), expected);
        QCOMPARE(fixture.verdict(QStringLiteral("x.tmp")), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(fixture.verdict(QStringLiteral("report.txt")), TUNDRO_EXCLUDE_NONE);
        QVERIFY(fixture.excludes->isExcluded(fixture.root + QStringLiteral("c.tmp"), fixture.root, false));
        // After a reload the verdict must hold, and the warning must not be repeated.
        fixture.excludes->reloadExcludeFiles();
        QCOMPARE(fixture.verdict(path), expected);

        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtWarningMsg);
        QVERIFY2(log.lines().first().message.contains(quoted(costly)), qPrintable(log.lines().first().message));
    }

    // Patterns that are cheap one by one can still be too costly together; every one of
    // them keeps its verdict and none is dropped.
    void testPatternsCostlyOnlyTogether()
    {
        QByteArray list;
        for (int i = 0; i < 60; ++i) {
            // Each "*a*a*bN" is cheap on its own, but sixty of them in one expression are not.
            list += "*a*a*b" + QByteArray::number(i) + "\n";
        }
        list += "*.tmp\n*c\n";
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.tundro.excludedfiles"));
        ListFixture fixture(list);

        const QString longName(200, QLatin1Char('a'));
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(fixture.verdict(longName + QStringLiteral(".tmp")), TUNDRO_EXCLUDE_PATTERN);
            // Only the last of the sixty, *a*a*b59, matches this name.
            QCOMPARE(fixture.verdict(longName + QStringLiteral("b59")), TUNDRO_EXCLUDE_PATTERN);
            // Only *c matches; the long name lies under d/.
            QCOMPARE(fixture.verdict(QStringLiteral("d/") + longName + QStringLiteral("c")), TUNDRO_EXCLUDE_PATTERN);
            QCOMPARE(fixture.verdict(longName + QStringLiteral(".txt")), TUNDRO_EXCLUDE_NONE);
        }
        // A short name matches *a*a*b7.
        QCOMPARE(fixture.verdict(QStringLiteral("xaab7")), TUNDRO_EXCLUDE_PATTERN);
        // No pattern is reported or dropped, because the cost arises only from the combination.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    // A long list is matched through an index; its verdicts must be those of the same list
    // matched as one expression, for every kind of pattern, path and setting.
    void testIndexedListMatchesAsOne_data()
    {
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<bool>("casePreserving");

        QTest::newRow("wildcards stop at slashes") << false << false;
        QTest::newRow("wildcards match slashes") << true << false;
        QTest::newRow("case-preserving file system") << false << true;
    }

    void testIndexedListMatchesAsOne()
    {
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(bool, casePreserving);
        if (casePreserving && !TestUtils::inChildProcess()) {
            // Reruns only this row in the child, named as function:tag.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testIndexedListMatchesAsOne:") + QTest::currentDataTag(),
                {{QStringLiteral("TALLOWIN_TEST_CASE_PRESERVING"), QStringLiteral("1")}}));
            return;
        }

        // Each slash setting uses its own seed; the case-preserving row shares seed 1.
        PatternSoup soup(wildcardsMatchSlash ? 2 : 1);
        QByteArray rootList;
        for (int i = 0; i < 3000; ++i) {
            rootList += soup.line().toUtf8() + '\n';
        }
        QByteArray subList;
        for (int i = 0; i < 300; ++i) {
            subList += soup.line().toUtf8() + '\n';
        }
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/folder/");
        const QString systemList = TestUtils::writeFile(dir.path(), QStringLiteral("config/sync-exclude.lst"), rootList);
        TestUtils::writeFile(root, QStringLiteral("sub/.sync-exclude.lst"), subList);

        const IndexThreshold restore;
        // The threshold is set before the reload because it applies when lists load. Visiting sub
        // loads sub's list in the same form.
        const auto load = [&](qsizetype threshold) {
            ExcludedFiles::setIndexThreshold(threshold);
            auto excludes = std::make_unique<ExcludedFiles>(root);
            excludes->addExcludeFilePath(systemList);
            excludes->setWildcardsMatchSlash(wildcardsMatchSlash);
            excludes->reloadExcludeFiles();
            excludes->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory);
            return excludes;
        };
        TestUtils::LogCapture log(QStringLiteral("default"));
        // The largest possible threshold is never reached, so each list stays one expression; 0
        // indexes every list.
        const auto asOne = load(std::numeric_limits<qsizetype>::max());
        const auto indexed = load(0);
        // Restored before matching. Both objects keep the form they were loaded in.
        ExcludedFiles::setIndexThreshold(restore.previous);

        QMap<TUNDRO_EXCLUDE_TYPE, int> seen;
        // 4000 paths, two item types and two matchers give 16000 verdicts counted in seen.
        for (int i = 0; i < 4000; ++i) {
            const QString path = soup.path();
            for (const auto type : { ItemTypeFile, ItemTypeDirectory }) {
                const auto expected = asOne->traversalPatternMatch(path, type);
                QCOMPARE(indexed->traversalPatternMatch(path, type), expected);
                const auto expectedFull = asOne->fullPatternMatch(path, type);
                QCOMPARE(indexed->fullPatternMatch(path, type), expectedFull);
                ++seen[expected];
                ++seen[expectedFull];
            }
        }
        // The paths met every verdict often.
        for (const auto verdict : { TUNDRO_EXCLUDE_NONE, TUNDRO_EXCLUDE_PATTERN, TUNDRO_EXCLUDE_PATTERN_REMOVABLE }) {
            // Each of the three verdicts must occur more than 1000 times, so the random data
            // really exercise it.
            QVERIFY2(seen.value(verdict) > 1000, qPrintable(QStringLiteral("%1: %2").arg(verdict).arg(seen.value(verdict))));
        }
        // Neither load may skip or warn about any of the generated lines.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void testWindowsReservedWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");

        // A letter followed by a colon is reserved; a digit is not, and a colon in the second of
        // three characters is not.
        QTest::newRow("drive") << "c:" << true;
        QTest::newRow("upper drive") << "Z:" << true;
        QTest::newRow("digit drive") << "1:" << false;
        QTest::newRow("colon second of three") << "a:b" << false;
        // COM and LPT with a digit from 1 to 9 are reserved in any case, with or without an
        // extension; 0 and 10 are not.
        QTest::newRow("COM1 with extension") << "COM1.txt" << true;
        QTest::newRow("lpt9") << "lpt9" << true;
        QTest::newRow("com0") << "com0" << false;
        QTest::newRow("com10") << "com10" << false;
        QTest::newRow("nul") << "nul" << true;
        // A reserved name followed by any number of extensions is still reserved.
        QTest::newRow("aux with two extensions") << "aux.tar.gz" << true;
        // Only the exact name, or the name followed by a dot, counts: console and CONx are not
        // CON.
        QTest::newRow("console") << "console" << false;
        QTest::newRow("CON prefix without dot") << "CONx" << false;
        QTest::newRow("clock") << "Clock$" << true;
        QTest::newRow("recycle bin") << "$RECYCLE.BIN" << true;
        QTest::newRow("ordinary") << "readme.txt" << false;
        // An empty name is not reserved.
        QTest::newRow("empty") << "" << false;
    }

    void testWindowsReservedWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        QCOMPARE(tundro_is_windows_reserved_word(name), reserved);
    }
};

// Runs the tests without a GUI application object. The moc include below is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "test_excludedfiles.moc"
