/*
 * Checks the verdicts that the program's shipped system exclude list gives to sample paths, loaded
 * the way a fresh configuration loads it. initTestCase builds one ExcludedFiles rooted in a
 * temporary folder, registers the default list paths on it and reloads them once. Every row of
 * verdicts then queries that same shared object, so the setup must succeed first. Rows pair a path
 * and a folder flag with the expected TUNDRO_EXCLUDE_TYPE, covering plain matches, the silent and
 * removable kinds, and names that only resemble a pattern.
 */
#include "config/configfile.h"
#include "excludedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// The program's own system exclude list, as a fresh configuration gets it: the tests run
// beside the program in the build tree, where it finds the list.
class TestSyncExcludeList : public QObject
{
    Q_OBJECT

private:
    // Serves only as the base path of the excludes; it lives as long as the test object, so the
    // path stays valid for every row.
    QTemporaryDir _root;
    // Null until initTestCase builds it; shared by all rows of verdicts afterwards.
    std::unique_ptr<ExcludedFiles> _excludes;

private slots:
    void initTestCase()
    {
        // The list must sit beside the test binary; without it every pattern row would fail for a
        // reason that has nothing to do with matching.
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/sync-exclude.lst")));
        // Fresh: the configuration folder exists, as the program makes it, and holds nothing.
        QVERIFY(QDir().mkpath(ConfigFile().configPath()));
        const QString userList = ConfigFile().excludeFile(ConfigFile::UserScope);
        // Checked before loading so that the existence check after the reload proves the reload
        // made the copy, rather than finding an old file.
        QVERIFY(!QFile::exists(userList));

        _excludes = std::make_unique<ExcludedFiles>(_root.path() + QLatin1Char('/'));
        // Registers the default list paths on the object; the reload that follows must succeed for
        // any row's verdict to mean anything.
        ConfigFile::setupDefaultExcludeFilePaths(*_excludes);
        QVERIFY(_excludes->reloadExcludeFiles());
        // The user's list starts as a copy, for the user to change.
        QVERIFY(QFile::exists(userList));
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<TUNDRO_EXCLUDE_TYPE>("verdict");

        const auto pattern = TUNDRO_EXCLUDE_PATTERN;
        const auto removable = TUNDRO_EXCLUDE_PATTERN_REMOVABLE;
        const auto none = TUNDRO_EXCLUDE_NONE;

        QTest::newRow("office lock file") << "docs/.~lock.report.odt#" << false << pattern;
        QTest::newRow("word owner file") << "docs/~$report.docx" << false << pattern;
        QTest::newRow("word temporary save") << "~WRL0001.tmp" << false << pattern;
        QTest::newRow("editor backup") << "notes.txt~" << false << pattern;
        QTest::newRow("vim swap file") << "src/.main.c.swp" << false << pattern;
        QTest::newRow("kate swap file") << ".notes.txt.kate-swp" << false << pattern;
        QTest::newRow("emacs lock") << ".#notes.txt" << false << pattern;
        QTest::newRow("emacs autosave") << "#notes.txt#" << false << pattern;
        QTest::newRow("firefox download") << "Downloads/movie.mkv.part" << false << pattern;
        QTest::newRow("chromium download") << "setup.iso.crdownload" << false << pattern;
        QTest::newRow("opera download") << "setup.iso.opdownload" << false << pattern;
        // Unlike the browser downloads above, the client's own partial files are expected to get
        // the silent kind rather than the pattern kind.
        QTest::newRow("this client's download") << "sub/.report.pdf.~1a2b3c4d" << false << TUNDRO_EXCLUDE_SILENT;
        QTest::newRow("macOS folder metadata") << "photos/.DS_Store" << false << removable;
        QTest::newRow("macOS resource fork") << "._report.pdf" << false << removable;
        QTest::newRow("KDE folder settings") << "photos/.directory" << false << removable;
        QTest::newRow("FUSE left-over") << ".fuse_hidden0000000100000001" << false << removable;
        QTest::newRow("NFS left-over") << ".nfs000000000001" << false << removable;
        // A folder row: the type passed to the match comes from the isDir column.
        QTest::newRow("trash of a removable disk") << ".Trash-1000" << true << removable;
        QTest::newRow("Windows thumbnails") << "photos/Thumbs.db" << false << removable;
        QTest::newRow("thumbnail folder") << "photos/.thumbnails" << true << removable;
        QTest::newRow("git repository") << "code/.git" << true << pattern;
        QTest::newRow("subversion") << "code/.svn" << true << pattern;
        QTest::newRow("mercurial") << ".hg" << true << pattern;

        QTest::newRow("document") << "docs/report.docx" << false << none;
        QTest::newRow("text file") << "notes.txt" << false << none;
        QTest::newRow("git settings file") << "code/.gitignore" << false << none;
        // Same path as the git repository row, but as a file: the verdict depends on the item
        // type, so a folder pattern must not catch a file of that name.
        QTest::newRow("file named like a folder pattern") << "code/.git" << false << none;
        // Each of these three rows puts, in the middle of a name, a character that the rows above
        // have at a name's start or end, and must not match.
        QTest::newRow("tilde inside a name") << "a~b.txt" << false << none;
        QTest::newRow("part inside a name") << "report.part1.pdf" << false << none;
        QTest::newRow("hash inside a name") << "issue#12.txt" << false << none;
    }

    void verdicts()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(TUNDRO_EXCLUDE_TYPE, verdict);
        // Maps the row's folder flag to the item type that the match takes; the path is relative
        // to the root given at construction.
        QCOMPARE(_excludes->traversalPatternMatch(path, isDir ? ItemTypeDirectory : ItemTypeFile), verdict);
    }
};

QTEST_GUILESS_MAIN(TestSyncExcludeList)
#include "test_syncexcludelist.moc"
