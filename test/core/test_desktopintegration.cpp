/*
 * Exercises the desktop-integration helpers in Utility against a private home directory: folder
 * bookmarks in the GTK bookmarks file, autostart desktop entries under XDG_CONFIG_HOME, and URI
 * handler registration through an xdg-mime program looked up on PATH. init points HOME and
 * XDG_CONFIG_HOME into a fresh temporary directory and clears APPIMAGE, and cleanup restores all
 * four variables, so every slot starts from an empty home. Data-driven slots pair a _data table
 * with a slot that fetches its columns. expectedEntry gives the exact autostart file, and
 * launcherProgram reads its Exec line back the way a launcher would.
 */
#include "logcapture.h"
#include "testfiles.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Environment variables the functions read, each restored after a test.
const QList<QByteArray> touchedVariables{"HOME", "XDG_CONFIG_HOME", "APPIMAGE", "PATH"};

// The whole entry setLaunchOnStartup must write, compared byte for byte. guiName fills Name, and
// execArgument is the already quoted and escaped program that stands before --background.
QString expectedEntry(const QString &guiName, const QString &execArgument)
{
    // The two-argument arg replaces %1 and %2 in a single pass, so a percent sign inside
    // execArgument, such as "50%%", is never taken as a placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Name=%1\n"
                          "GenericName=File Synchronizer\n"
                          "Exec=%2 --background\n"
                          "Terminal=false\n"
                          "Icon=Vantory\n"
                          "Categories=Network\n"
                          "Type=Application\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "X-GNOME-Autostart-Delay=10\n")
        .arg(guiName, execArgument);
}

// The program a launcher starts for an Exec value: the value's string escapes are undone
// first, then the quoting of the first argument, then the doubled percent sign of field codes.
QString launcherProgram(const QString &execValue)
{
    QString unescaped;
    // First stage, string escapes: a backslash followed by s, n, t or r gives a space, new line,
    // tab or carriage return. Any other escaped character stands for itself, so a doubled
    // backslash yields one. A lone backslash at the very end is kept.
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        const QChar c = execValue.at(i);
        if (c != QLatin1Char('\\') || i + 1 == execValue.size()) {
            unescaped.append(c);
            continue;
        }
        const QChar next = execValue.at(++i);
        switch (next.unicode()) {
        case u's': unescaped.append(QLatin1Char(' ')); break;
        case u'n': unescaped.append(QLatin1Char('\n')); break;
        case u't': unescaped.append(QLatin1Char('\t')); break;
        case u'r': unescaped.append(QLatin1Char('\r')); break;
        default: unescaped.append(next);
        }
    }
    // An unquoted value ends its program at the first space, so "/usr/bin/app --background" gives
    // "/usr/bin/app".
    if (!unescaped.startsWith(QLatin1Char('"'))) {
        return unescaped.section(QLatin1Char(' '), 0, 0);
    }
    QString program;
    // A quoted value runs to the next unescaped quote, and inside it a backslash takes the next
    // character literally. Example: after the first stage the special-characters row reads
    // "<home>/my \"app\" \$HOME \`x\` 50%%.AppImage". This stage gives <home>/my "app" $HOME `x`
    // 50%%.AppImage, and the percent stage below then gives 50%.
    for (qsizetype i = 1; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == QLatin1Char('"')) {
            break;
        }
        if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            program.append(unescaped.at(++i));
        } else {
            program.append(c);
        }
    }
    // Field codes are undone last, because a doubled percent sign is only meaningful once the
    // quoting has been removed.
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

// Per-slot state: the variables to restore and the temporary home that init creates.
class TestDesktopIntegration : public QObject
{
    Q_OBJECT

    QMap<QByteArray, QByteArray> _saved;
    // Recreated in init and reset in cleanup. QTemporaryDir deletes its directory when destroyed,
    // so no files carry over between slots.
    std::unique_ptr<QTemporaryDir> _home;

    // Lies under HOME, which init redirects, so setupFavLink writes here and not into the real
    // user's bookmarks.
    QString bookmarksPath() const { return _home->path() + QStringLiteral("/.config/gtk-3.0/bookmarks"); }
    QString autostartPath(const QString &app) const
    {
        // Lies under XDG_CONFIG_HOME, which init sets to <home>/xdg-config.
        return _home->path() + QStringLiteral("/xdg-config/autostart/") + app + QStringLiteral(".desktop");
    }

private slots:
    // Only variables that are set get saved, so cleanup can unset those that were absent instead
    // of leaving them set to an empty value.
    void init()
    {
        for (const auto &name : touchedVariables) {
            if (qEnvironmentVariableIsSet(name.constData())) {
                _saved.insert(name, qgetenv(name.constData()));
            }
        }
        // A private home for every test: bookmarks and autostart entries land there.
        _home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(_home->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_home->path() + QStringLiteral("/xdg-config")));
        // Cleared so that rows without an AppImage behave the same whatever environment runs the
        // test.
        qunsetenv("APPIMAGE");
    }

    // PATH is included because testRegisterUriHandler puts its own bin folder in front of it.
    void cleanup()
    {
        for (const auto &name : touchedVariables) {
            if (_saved.contains(name)) {
                qputenv(name.constData(), _saved.value(name));
            } else {
                qunsetenv(name.constData());
            }
        }
        _saved.clear();
        // Deletes the temporary home and everything written into it.
        _home.reset();
    }

    // The gtk-3.0 folder has to exist first (see testFavLinkWithoutGtkFolder). A second call with
    // the same folder appends nothing and logs one message that names both the folder and its URL.
    void testFavLinkAddedOnce()
    {
        QDir().mkpath(_home->path() + QStringLiteral("/.config/gtk-3.0"));
        Utility::setupFavLink(QStringLiteral("/home/u/Sync"));
        QCOMPARE(TestUtils::readFile(bookmarksPath()), QByteArray("file:///home/u/Sync\n"));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.utility"), true);
        Utility::setupFavLink(QStringLiteral("/home/u/Sync"));
        QCOMPARE(TestUtils::readFile(bookmarksPath()), QByteArray("file:///home/u/Sync\n"));
        QCOMPARE(log.messages(),
            QStringList{QStringLiteral("fav link already exists folder=\"/home/u/Sync\" folderUrl=\"file:///home/u/Sync\"")});
    }

    // Each row gives the bookmarks file before the call and after it. Matching goes by the whole
    // URL: "Sync2" and "Sync/sub" do not match, so the line is appended. A labelled line for the
    // same URL does match. A missing final newline is added before appending.
    void testFavLinkExistingBookmarks_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        const QByteArray line = "file:///home/u/Sync\n";
        QTest::newRow("none yet") << QByteArray() << line;
        // A bookmark for another folder whose URL contains this one does not count.
        QTest::newRow("longer sibling") << QByteArray("file:///home/u/Sync2\n") << QByteArray("file:///home/u/Sync2\n") + line;
        QTest::newRow("child folder") << QByteArray("file:///home/u/Sync/sub\n")
                                      << QByteArray("file:///home/u/Sync/sub\n") + line;
        QTest::newRow("labelled, same folder") << QByteArray("file:///home/u/Sync My files\n")
                                               << QByteArray("file:///home/u/Sync My files\n");
        QTest::newRow("no final newline") << QByteArray("file:///tmp") << QByteArray("file:///tmp\n") + line;
        QTest::newRow("among others") << QByteArray("file:///a\nfile:///home/u/Sync\nfile:///b\n")
                                      << QByteArray("file:///a\nfile:///home/u/Sync\nfile:///b\n");
    }

    void testFavLinkExistingBookmarks()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        // An empty "before" means no file at all, only the folder.
        if (!before.isEmpty()) {
            TestUtils::writeFile(_home->path(), QStringLiteral(".config/gtk-3.0/bookmarks"), before);
        } else {
            QDir().mkpath(_home->path() + QStringLiteral("/.config/gtk-3.0"));
        }
        Utility::setupFavLink(QStringLiteral("/home/u/Sync"));
        QCOMPARE(TestUtils::readFile(bookmarksPath()), after);
    }

    void testFavLinkEncoded()
    {
        QDir().mkpath(_home->path() + QStringLiteral("/.config/gtk-3.0"));
        // Spaces, '#' and non-ASCII bytes in the path become percent escapes in the URL.
        Utility::setupFavLink(QString::fromUtf8("/home/u/My Caf\xc3\xa9 #1"));
        QCOMPARE(TestUtils::readFile(bookmarksPath()), QByteArray("file:///home/u/My%20Caf%C3%A9%20%231\n"));
    }

    // Without the gtk-3.0 folder nothing gets created and exactly one warning is logged. Only its
    // prefix and the presence of an errorString field are checked, because the error text itself
    // is not fixed by the test.
    void testFavLinkWithoutGtkFolder()
    {
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.utility"));
        Utility::setupFavLink(QStringLiteral("/home/u/Sync"));
        QVERIFY(!QFileInfo::exists(_home->path() + QStringLiteral("/.config/gtk-3.0")));
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtWarningMsg);
        QVERIFY2(log.lines().first().message.startsWith(
                     QStringLiteral("failed to set up fav link folder=\"/home/u/Sync\" error=")),
            qPrintable(log.lines().first().message));
        QVERIFY(log.lines().first().message.contains(QStringLiteral(" errorString=")));
    }

    // If APPIMAGE is unset or names a file that does not exist, the entry runs the test executable
    // itself. Only an existing file replaces it.
    void testAutostartEntry_data()
    {
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("expectedExec");

        // The executable path in quotes. QTEST_GUILESS_MAIN provides the QCoreApplication that
        // applicationFilePath needs.
        const QString own = QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"');
        QTest::newRow("not an AppImage") << QString() << own;
        QTest::newRow("AppImage missing") << QStringLiteral("missing.AppImage") << own;
        // %HOME% is a placeholder that the test swaps for the temporary home path before
        // comparing.
        QTest::newRow("AppImage") << QStringLiteral("Client.AppImage") << QStringLiteral("\"%HOME%/Client.AppImage\"");
        // Characters the launcher would interpret stay part of the path.
        QTest::newRow("AppImage with special characters")
            << QStringLiteral("my \"app\" $HOME `x` 50%.AppImage")
            << QStringLiteral("\"%HOME%/my \\\\\"app\\\\\" \\\\$HOME \\\\`x\\\\` 50%%.AppImage\"");
        // A backslash is escaped for the quoting and again for the string value; new line and
        // tab would end or split the line, so they go in as string escapes.
        QTest::newRow("AppImage with backslash, new line and tab")
            << QStringLiteral("a\\b\nc\td.AppImage")
            << QStringLiteral("\"%HOME%/a\\\\\\\\b\\nc\\td.AppImage\"");
    }

    void testAutostartEntry()
    {
        QFETCH(QString, appImage);
        QFETCH(QString, expectedExec);
        if (!appImage.isEmpty()) {
            const QString path = _home->path() + QLatin1Char('/') + appImage;
            // Rows whose name starts with "missing" set APPIMAGE to a path but never create the
            // file.
            if (!appImage.startsWith(QLatin1String("missing"))) {
                TestUtils::writeFile(_home->path(), appImage, "ELF");
            }
            qputenv("APPIMAGE", QFile::encodeName(path));
        }
        expectedExec.replace(QStringLiteral("%HOME%"), _home->path());

        // Checked before writing, so the true result at the next check can only come from this
        // call.
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("app")));
        Utility::setLaunchOnStartup(QStringLiteral("app"), QStringLiteral("My App"), true);
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("app")));
        const QString entry = QString::fromUtf8(TestUtils::readFile(autostartPath(QStringLiteral("app"))));
        QCOMPARE(entry, expectedEntry(QStringLiteral("My App"), expectedExec));

        // Read back the way a launcher reads it, the line starts exactly the program it was given.
        const QString execLine = entry.section(QLatin1Char('\n'), 3, 3);
        // Section index 3 is the fourth line of expectedEntry: the header, Name, GenericName, then
        // Exec.
        QVERIFY(execLine.startsWith(QLatin1String("Exec=")));
        // Mirrors the fallback in the data rows: the test executable unless an existing AppImage
        // file was given.
        const QString program = appImage.isEmpty() || appImage.startsWith(QLatin1String("missing"))
            ? QCoreApplication::applicationFilePath()
            : _home->path() + QLatin1Char('/') + appImage;
        // mid(5) drops the "Exec=" prefix. The unescaped program must equal the exact path, which
        // proves the escaping loses nothing.
        QCOMPARE(launcherProgram(execLine.mid(5)), program);
    }

    // A 4096-byte hand-written file already counts as an entry. Writing replaces it completely and
    // stores a UTF-8 name. The first removal logs nothing, and a second one, with no file left,
    // logs one warning.
    void testAutostartReplaceAndRemove()
    {
        // An entry written by hand counts as well.
        TestUtils::writeFile(_home->path(), QStringLiteral("xdg-config/autostart/app.desktop"), QByteArray(4096, 'x'));
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("app")));
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("other")));

        Utility::setLaunchOnStartup(QStringLiteral("app"), QString::fromUtf8("Caf\xc3\xa9"), true);
        const QByteArray content = TestUtils::readFile(autostartPath(QStringLiteral("app")));
        QVERIFY(content.startsWith("[Desktop Entry]\nName=Caf\xc3\xa9\n"));
        // No leftover run of 'x' shows the file was rewritten rather than appended to.
        QVERIFY(!content.contains("xxx"));

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.utility"));
        Utility::setLaunchOnStartup(QStringLiteral("app"), QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("app")));
        QVERIFY(log.lines().isEmpty());

        Utility::setLaunchOnStartup(QStringLiteral("app"), QString(), false);
        QCOMPARE(log.messages(), QStringList{QStringLiteral("Could not remove autostart desktop file")});
        QCOMPARE(log.lines().first().type, QtWarningMsg);
    }

    // Two write paths fail, each with its own message: a directory sitting at the entry's path,
    // and an XDG_CONFIG_HOME that is a plain file, where the message shows the folder path with a
    // trailing "/autostart/".
    void testAutostartFailures()
    {
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.utility"));

        // The entry's place is taken by a folder.
        QDir().mkpath(autostartPath(QStringLiteral("blocked")));
        Utility::setLaunchOnStartup(QStringLiteral("blocked"), QStringLiteral("X"), true);
        QCOMPARE(log.messages(),
            QStringList{QStringLiteral("Could not write auto start entry \"%1\"").arg(autostartPath(QStringLiteral("blocked")))});

        // The configuration location is a file, so no folder can be made in it.
        log.clear();
        // writeFile returns the full path of the file it wrote.
        const QString notADir = TestUtils::writeFile(_home->path(), QStringLiteral("plainfile"), "x");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(notADir));
        Utility::setLaunchOnStartup(QStringLiteral("app"), QStringLiteral("X"), true);
        QCOMPARE(log.messages(),
            QStringList{QStringLiteral("Could not create autostart folder \"%1/autostart/\"").arg(notADir)});
    }

    // Only an existing AppImage file leads to a call. The expected record holds one argument per
    // '|' and ends in a new line.
    void testRegisterUriHandler_data()
    {
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QByteArray>("expectedCall");

        QTest::newRow("not an AppImage") << QString() << QByteArray();
        QTest::newRow("AppImage missing") << QStringLiteral("missing") << QByteArray();
        QTest::newRow("AppImage") << QStringLiteral("Client.AppImage")
                                  << QByteArray("default|com.ostriva.ostriva-fenwyke-next.desktop|x-scheme-handler/ostriva|\n");
    }

    void testRegisterUriHandler()
    {
        QFETCH(QString, appImage);
        QFETCH(QByteArray, expectedCall);

        // A stand-in for xdg-mime that writes down how it was called.
        const QString bin = TestUtils::makeDir(_home->path(), QStringLiteral("bin"));
        const QString record = _home->path() + QStringLiteral("/xdg-mime-call");
        // The script prints every argument followed by '|' into the record, then appends a new
        // line, so a call with three arguments yields "a|b|c|\n".
        const QString script = TestUtils::writeFile(bin, QStringLiteral("xdg-mime"),
            QByteArray("#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"") + QFile::encodeName(record)
                + "\"\necho >> \"" + QFile::encodeName(record) + "\"\n");
        // Without the owner execute bit the script would not be runnable from PATH.
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The bin folder comes first, so this script is found before any system xdg-mime.
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

        if (!appImage.isEmpty()) {
            if (appImage != QLatin1String("missing")) {
                TestUtils::writeFile(_home->path(), appImage, "ELF");
            }
            qputenv("APPIMAGE", QFile::encodeName(_home->path() + QLatin1Char('/') + appImage));
        }

        Utility::registerUriHandlerForLocalEditing();
        // The record exists exactly when a call was expected. The unset and missing rows must not
        // run xdg-mime at all.
        QCOMPARE(QFileInfo::exists(record), !expectedCall.isEmpty());
        if (!expectedCall.isEmpty()) {
            QCOMPARE(TestUtils::readFile(record), expectedCall);
        }
    }

    // These helpers leave the bookmarks file untouched, and the queries return fixed answers
    // whatever their arguments.
    void testFixedAnswers()
    {
        QDir().mkpath(_home->path() + QStringLiteral("/.config/gtk-3.0"));
        TestUtils::writeFile(_home->path(), QStringLiteral(".config/gtk-3.0/bookmarks"), "file:///x\n");
        Utility::removeFavLink(QStringLiteral("/x"));
        Utility::migrateFavLink(QStringLiteral("/x"));
        Utility::setupDesktopIni(QStringLiteral("/x"), QStringLiteral("name"));
        QCOMPARE(TestUtils::readFile(bookmarksPath()), QByteArray("file:///x\n"));

        QVERIFY(Utility::syncFolderDisplayName(QStringLiteral("/x"), QStringLiteral("X")).isEmpty());
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("app")));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
        QVERIFY(Utility::hasDarkSystray());
        QVERIFY(Utility::getCurrentUserName().isEmpty());
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(QStringLiteral("/x")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "test_desktopintegration.moc"
