/*
 * Tests the naming rules for conflict copies. These cover building a conflicted-copy or case-clash
 * name from a path, a time and an optional user, recognising such names, and recovering the
 * original path from them. Further tests cover stripping characters a file name cannot hold, the
 * helpers that add or remove leading and trailing slashes, and the helper that makes a remote path
 * relative to the sync root. Each data function feeds its rows to the test function of the same
 * name.
 */
#include "utility.h"

#include <QTest>
#include <QTimeZone>

using namespace TWC;

namespace {

// 2024-03-05 14:07:09 in a zone of its own, so that the machine's zone plays no part.
QDateTime conflictTime()
{
    // QTimeZone(3600) is a fixed offset of UTC+01:00, with no daylight-saving rules.
    return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
}

// Expected results of the four slash helpers for one input path.
struct SlashRow
{
    QString path {};
    QString leading {};
    QString trailing {};
    QString noLeading {};
    QString noTrailing {};
};

} // namespace

// Lets SlashRow be stored in a QTest data table and read back with QFETCH.
Q_DECLARE_METATYPE(SlashRow)

class TestConflictNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixed so that nothing formatted through the default locale differs between machines.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void testMakeConflictFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");

        // The name is built from the base, a space, "(conflicted copy ", the optional user
        // followed by a space, the time as yyyy-MM-dd HHmmss, a closing ")" and then the
        // extension.
        QTest::newRow("in a folder") << "Documents/report.txt" << QString()
                                     << "Documents/report (conflicted copy 2024-03-05 140709).txt";
        QTest::newRow("with user") << "Documents/report.txt" << "anna"
                                   << "Documents/report (conflicted copy anna 2024-03-05 140709).txt";
        // Parentheses in the user become underscores. Forbidden, control and format characters are
        // dropped, and a user left empty by this is omitted together with its space.
        QTest::newRow("parentheses in the user") << "report.txt" << "Anna (work)"
                                                 << "report (conflicted copy Anna _work_ 2024-03-05 140709).txt";
        QTest::newRow("forbidden characters in the user") << "report.txt" << "a/b:c"
                                                          << "report (conflicted copy abc 2024-03-05 140709).txt";
        QTest::newRow("tab and zero-width joiner in the user")
            << "report.txt" << QString::fromUtf8("\tan\u200Dna\x7f") << "report (conflicted copy anna 2024-03-05 140709).txt";
        QTest::newRow("user of forbidden characters only") << "report.txt" << "/:*"
                                                           << "report (conflicted copy 2024-03-05 140709).txt";
        // Only the text after the last dot of the file name counts as the extension. A dot at the
        // start of the name (a dot file) or a dot in a folder name does not count.
        QTest::newRow("only the last extension") << "archive.tar.gz" << QString()
                                                 << "archive.tar (conflicted copy 2024-03-05 140709).gz";
        QTest::newRow("no extension") << "Makefile" << QString() << "Makefile (conflicted copy 2024-03-05 140709)";
        QTest::newRow("dot file at the root") << ".bashrc" << QString() << ".bashrc (conflicted copy 2024-03-05 140709)";
        QTest::newRow("dot file in a folder") << "home/.bashrc" << QString()
                                              << "home/.bashrc (conflicted copy 2024-03-05 140709)";
        QTest::newRow("dot file with extension") << "dir/.hidden.txt" << QString()
                                                 << "dir/.hidden (conflicted copy 2024-03-05 140709).txt";
        QTest::newRow("dot only in a folder name") << "old.d/notes" << QString()
                                                   << "old.d/notes (conflicted copy 2024-03-05 140709)";
        QTest::newRow("non-Latin name") << QString::fromUtf8("Übung/Straße.ödt") << QString::fromUtf8("Jürgen")
                                        << QString::fromUtf8("Übung/Straße (conflicted copy Jürgen 2024-03-05 140709).ödt");
    }

    void testMakeConflictFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, expected);

        const QString name = Utility::makeConflictFileName(path, conflictTime(), user);
        QCOMPARE(name, expected);

        // Every name made is recognised, and leads back to the original.
        QVERIFY(Utility::isConflictFile(name));
        QVERIFY(!Utility::isCaseClashConflictFile(name));
        QVERIFY(!Utility::isConflictFile(path));
        // The base-name helper works on UTF-8 bytes, hence the conversion of both sides.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name.toUtf8()), path.toUtf8());
    }

    void testConflictTimeInItsOwnZone()
    {
        // The same instant, written in the zone the date-time carries.
        const QDateTime utc = conflictTime().toTimeZone(QTimeZone::utc());
        QCOMPARE(Utility::makeConflictFileName(QStringLiteral("a.txt"), utc, QString()),
            QStringLiteral("a (conflicted copy 2024-03-05 130709).txt"));
        const QDateTime india = conflictTime().toTimeZone(QTimeZone(5 * 3600 + 1800));
        QCOMPARE(Utility::makeCaseClashConflictFileName(QStringLiteral("a.txt"), india),
            QStringLiteral("a (case clash from 2024-03-05 183709).txt"));
        // Hours are written on the 24-hour clock, zero-padded.
        const QDateTime early(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
        QCOMPARE(Utility::makeConflictFileName(QStringLiteral("a"), early, QString()),
            QStringLiteral("a (conflicted copy 2024-01-02 030405)"));
    }

    void testMakeCaseClashConflictFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // Same layout as a conflicted copy, but with "(case clash from " and no user.
        QTest::newRow("in a folder") << "Photos/IMG.JPG" << "Photos/IMG (case clash from 2024-03-05 140709).JPG";
        QTest::newRow("no extension") << "README" << "README (case clash from 2024-03-05 140709)";
        QTest::newRow("dot file") << "dir/.Profile" << "dir/.Profile (case clash from 2024-03-05 140709)";
    }

    void testMakeCaseClashConflictFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);

        const QString name = Utility::makeCaseClashConflictFileName(path, conflictTime());
        QCOMPARE(name, expected);
        QVERIFY(Utility::isCaseClashConflictFile(name));
        // isConflictFile counts case clashes as well.
        QVERIFY(Utility::isConflictFile(name));
        // A case clash has no conflict marker to derive a base name from.
        QVERIFY(Utility::conflictFileBaseNameFromPattern(name.toUtf8()).isEmpty());
    }

    void testRecognition_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");

        // A marker counts only in the last path component and only in exact lower case. The legacy
        // "_conflict-" marker counts too, and so does a marker at the very start of the name.
        QTest::newRow("plain") << "dir/file.txt" << false << false;
        QTest::newRow("conflicted copy") << "file (conflicted copy 2024-03-05 140709).txt" << true << false;
        QTest::newRow("conflicted copy in a folder") << "a/b/file (conflicted copy 2024-03-05 140709).txt" << true << false;
        QTest::newRow("legacy marker") << "dir/report_conflict-20160101-120000.txt" << true << false;
        QTest::newRow("case clash") << "dir/IMG (case clash from 2024-03-05 140709).JPG" << true << true;
        QTest::newRow("tag in a folder name only") << "dir (conflicted copy 2024-03-05 140709)/file.txt" << false << false;
        QTest::newRow("case clash in a folder name only") << "dir (case clash from 2024-03-05 140709)/file.txt" << false << false;
        QTest::newRow("legacy marker in a folder name only") << "x_conflict-1/file.txt" << false << false;
        QTest::newRow("other letter case") << "file (Conflicted Copy 2024-03-05 140709).txt" << false << false;
        QTest::newRow("case clash in other letter case") << "file (Case Clash From 2024-03-05 140709).txt" << false << false;
        QTest::newRow("marker at the start") << "(conflicted copy 2024-03-05 140709).txt" << true << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void testRecognition()
    {
        QFETCH(QString, path);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(Utility::isConflictFile(path), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(path), caseClash);
    }

    void testConflictFileBaseNameFromPattern_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");

        // The marker, together with any blank just before it, is removed up to the next ")", and
        // the rest of the name is kept.
        QTest::newRow("in a folder") << QByteArray("Documents/report (conflicted copy 2024-03-05 140709).txt")
                                     << QByteArray("Documents/report.txt");
        QTest::newRow("with user") << QByteArray("report (conflicted copy anna 2024-03-05 140709).txt")
                                   << QByteArray("report.txt");
        // The legacy marker is removed together with everything up to the last dot, so in the
        // .tar.gz row only ".gz" survives.
        QTest::newRow("legacy") << QByteArray("report_conflict-20240305-140709.txt") << QByteArray("report.txt");
        QTest::newRow("legacy without extension") << QByteArray("report_conflict-20240305-140709") << QByteArray("report");
        QTest::newRow("legacy in a folder") << QByteArray("a/b/report_conflict-20240305-140709.tar.gz")
                                            << QByteArray("a/b/report.gz");
        QTest::newRow("dot file") << QByteArray("home/.bashrc (conflicted copy 2024-03-05 140709)")
                                  << QByteArray("home/.bashrc");
        // With no closing parenthesis, everything from the marker up to the last dot is removed.
        QTest::newRow("no closing parenthesis") << QByteArray("report (conflicted copy 2024.txt") << QByteArray("report.txt");
        // Names without a conflicted-copy or legacy marker give an empty result, and so do case
        // clashes.
        QTest::newRow("no marker") << QByteArray("report.txt") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("case clash") << QByteArray("IMG (case clash from 2024-03-05 140709).JPG") << QByteArray();
        QTest::newRow("marker at the start") << QByteArray("(conflicted copy 2024-03-05 140709).txt") << QByteArray(".txt");
        QTest::newRow("no blank before the marker") << QByteArray("report(conflicted copy 2024-03-05 140709).txt")
                                                    << QByteArray("report.txt");
        // When both kinds of marker occur, the one that starts later is removed and the other
        // stays in the name.
        QTest::newRow("newer marker starts later") << QByteArray("a_conflict-1 (conflicted copy 2024-03-05 140709).txt")
                                                   << QByteArray("a_conflict-1.txt");
        QTest::newRow("legacy marker starts later")
            << QByteArray("a (conflicted copy 2024-03-05 140709)_conflict-20240305.txt")
            << QByteArray("a (conflicted copy 2024-03-05 140709).txt");
        // Of two conflicted-copy markers, only the last is removed, which leaves the name of the
        // earlier conflict copy.
        QTest::newRow("conflict of a conflict") << QByteArray("r (conflicted copy 1) (conflicted copy 2).txt")
                                                << QByteArray("r (conflicted copy 1).txt");
        // Multi-byte UTF-8 before the marker passes through unchanged.
        QTest::newRow("UTF-8") << QByteArray("Stra\xc3\x9f" "e (conflicted copy 2024-03-05 140709).txt")
                               << QByteArray("Stra\xc3\x9f" "e.txt");
    }

    void testConflictFileBaseNameFromPattern()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name), expected);
    }

    void testSanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "Anna Smith" << "Anna Smith";
        QTest::newRow("the nine forbidden characters") << "a/b?c<d>e\\f:g*h|i\"j" << "abcdefghij";
        QTest::newRow("control characters") << QStringLiteral("a\tb\nc\rd") + QChar(0) + QStringLiteral("e\x7f") << "abcde";
        QTest::newRow("C1 control") << QString::fromUtf8("a\u0085b") << "ab";
        QTest::newRow("format characters") << QString::fromUtf8("a\u200Db\u200Bc\u00ADd\uFEFFe\u202Ef") << "abcdef";
        QTest::newRow("format character beyond the basic plane") << QString::fromUtf8("a\U000E0001b") << "ab";
        QTest::newRow("letters and symbols stay") << QString::fromUtf8("Zoë 😀 (ok) #1 - é")
                                                  << QString::fromUtf8("Zoë 😀 (ok) #1 - é");
        QTest::newRow("empty") << "" << "";
    }

    void testSanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Utility::sanitizeForFileName(name), expected);
    }

    void testSlashHelpers_data()
    {
        QTest::addColumn<SlashRow>("row");

        // A slash is added only where none is present, so an empty path becomes "/". Stripping
        // removes at most one slash and never shortens "/" itself, so "//" loses one slash while
        // "/" stays as it is.
        QTest::newRow("empty")
            << SlashRow{.path = "", .leading = "/", .trailing = "/", .noLeading = "", .noTrailing = ""};
        QTest::newRow("root")
            << SlashRow{.path = "/", .leading = "/", .trailing = "/", .noLeading = "/", .noTrailing = "/"};
        QTest::newRow("bare")
            << SlashRow{.path = "a", .leading = "/a", .trailing = "a/", .noLeading = "a", .noTrailing = "a"};
        QTest::newRow("both slashes")
            << SlashRow{.path = "/a/", .leading = "/a/", .trailing = "/a/", .noLeading = "a/", .noTrailing = "/a"};
        QTest::newRow("double leading")
            << SlashRow{.path = "//a", .leading = "//a", .trailing = "//a/", .noLeading = "/a", .noTrailing = "//a"};
        QTest::newRow("double trailing")
            << SlashRow{.path = "a//", .leading = "/a//", .trailing = "a//", .noLeading = "a//", .noTrailing = "a/"};
        QTest::newRow("two slashes only")
            << SlashRow{.path = "//", .leading = "//", .trailing = "//", .noLeading = "/", .noTrailing = "/"};
    }

    void testSlashHelpers()
    {
        QFETCH(SlashRow, row);
        QCOMPARE(Utility::leadingSlashPath(row.path), row.leading);
        QCOMPARE(Utility::trailingSlashPath(row.path), row.trailing);
        QCOMPARE(Utility::noLeadingSlashPath(row.path), row.noLeading);
        QCOMPARE(Utility::noTrailingSlashPath(row.path), row.noTrailing);
        // None of these slash-only paths counts as a Windows drive root.
        QVERIFY(!Utility::isPathWindowsDrivePartitionRoot(row.path));
    }

    void testFullRemotePathToRemoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");

        // Leading and trailing slashes on both arguments are ignored when matching, and a trailing
        // slash is dropped from the result. A path that is not strictly below the root is returned
        // unchanged. This includes the root itself without a trailing slash, a sibling that shares
        // the root as a prefix, and a path that differs from it only in letter case.
        QTest::newRow("below the root") << "/Photos/2024/a.jpg" << "/Photos" << "2024/a.jpg";
        QTest::newRow("root is /") << "/Photos/2024/a.jpg" << "/" << "Photos/2024/a.jpg";
        QTest::newRow("root is empty") << "/Photos/2024/" << "" << "Photos/2024";
        QTest::newRow("outside the root") << "/Other/x" << "/Photos" << "/Other/x";
        QTest::newRow("the root itself") << "/Photos" << "/Photos" << "/Photos";
        QTest::newRow("the root with a slash") << "/Photos/" << "/Photos" << "";
        QTest::newRow("root without leading slash") << "/Photos/2024/a.jpg" << "Photos/" << "2024/a.jpg";
        QTest::newRow("root with trailing slash") << "/Photos/2024/" << "/Photos/" << "2024";
        QTest::newRow("full path without leading slash") << "Photos/2024/a.jpg" << "/Photos" << "2024/a.jpg";
        QTest::newRow("a sibling with the root as prefix") << "/Photos2/a.jpg" << "/Photos" << "/Photos2/a.jpg";
        QTest::newRow("letter case counts") << "/photos/a.jpg" << "/Photos" << "/photos/a.jpg";
        QTest::newRow("nested root") << "/A/B/c/d.txt" << "/A/B" << "c/d.txt";
    }

    void testFullRemotePathToRemoteSyncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, root), expected);
    }
};

QTEST_GUILESS_MAIN(TestConflictNames)
#include "test_conflictnames.moc"
