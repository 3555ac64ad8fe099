/*
 * Checks how showInFileManager picks and starts the default folder handler on a desktop that
 * follows the XDG rules. Each data row gives a desktop entry, where it is written and the
 * arguments the handler should receive. revealsTheFile reruns itself in a child process for that
 * row and builds fake xdg-mime and file-manager shell scripts in a temporary bin folder placed
 * first on PATH. It then writes the entry into the chosen data folder, points the XDG variables
 * there and calls showInFileManager once. Afterwards it reads the xdg-mime log and either the
 * argument record the fake wrote or the URLs a recorder caught through QDesktopServices.
 */
#include "widgets/showinfilemanager.h"

#include "childprocess.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Where the default file manager's desktop file lies.
enum class Placement {
    DataHome, // $XDG_DATA_HOME/applications
    DataHomeOverDataDirs, // there, and another file manager's entry in the first of $XDG_DATA_DIRS
    SecondDataDir, // the second of $XDG_DATA_DIRS
    Kde4Folder, // applications/kde4 of the first of $XDG_DATA_DIRS
    HomeWithoutXdg, // ~/.local/share/applications/kde4 with both XDG variables unset
    Nowhere, // xdg-mime names a file that does not exist
    NoDefault, // xdg-mime prints nothing
};

// One data row: the Exec line and extra entry lines, the fake program to create, where the entry
// is written and the argument list expected from the started program.
struct FileManagerCase
{
    QString exec; // "$BIN/" stands for the folder of the fake programs
    QString program = QStringLiteral("nautilus"); // the fake program made in that folder
    bool dolphinSelect = false; // whether a dolphin's help mentions "--select"
    QString entryLines {}; // more lines of the desktop entry
    // HomeWithoutXdg also changes HOME and unsets both XDG variables; every other placement sets
    // them to folders inside the temporary directory.
    Placement placement = Placement::DataHome;
    QStringList args {}; // what the file manager gets ("$FILE": the file); empty: the folder is opened
};

using TestUtils::UrlRecorder;

// Creates missing parent folders, writes the whole content and, if asked, adds the owner's execute
// bit. It returns false at the first failed step, so callers wrap it in QVERIFY, and a short write
// counts as a failure.
bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    // Permissions change only after close, so the script is complete before it can run; files that
    // need no execute bit skip this and report success.
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

// Lets QTest::addColumn and QFETCH carry the struct as a QVariant.
Q_DECLARE_METATYPE(FileManagerCase)

class TestShowInFileManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows cover how Exec codes and options become arguments, which programs get a select option,
    // and the order in which data folders are searched. A row with empty args expects the folder
    // to be opened through QDesktopServices instead of starting anything.
    void revealsTheFile_data()
    {
        QTest::addColumn<FileManagerCase>("row");
        // Placeholder for the real file path, which exists only once revealsTheFile has made its
        // temporary folder; it is replaced just before comparing.
        const QString file = QStringLiteral("$FILE");

        QTest::newRow("dolphin with --select")
            << FileManagerCase{.exec = QStringLiteral("dolphin %u"), .program = QStringLiteral("dolphin"),
                   .dolphinSelect = true, .args = {QStringLiteral("--select"), file}};
        // The fake's help output lacks --select here, so the expected outcome is the folder being
        // opened.
        QTest::newRow("dolphin without --select")
            << FileManagerCase{.exec = QStringLiteral("dolphin %u"), .program = QStringLiteral("dolphin")};
        // The entry passes --select itself and args is empty, so the test expects the folder to be
        // opened here as well.
        QTest::newRow("dolphin whose entry selects already")
            << FileManagerCase{.exec = QStringLiteral("dolphin --select %u"), .program = QStringLiteral("dolphin"),
                   .dolphinSelect = true};
        QTest::newRow("nautilus with an option")
            << FileManagerCase{.exec = QStringLiteral("nautilus --new-window %U"),
                   .args = {QStringLiteral("--new-window"), file}};
        // No --select in Exec and dolphinSelect stays false, yet this program is expected to get
        // --select before the file.
        QTest::newRow("konqueror") << FileManagerCase{.exec = QStringLiteral("konqueror %u"),
                                          .program = QStringLiteral("konqueror"),
                                          .args = {QStringLiteral("--select"), file}};
        QTest::newRow("konqueror with --select")
            << FileManagerCase{.exec = QStringLiteral("konqueror --select %u"), .program = QStringLiteral("konqueror")};
        // An Exec without any field code still expects the file appended as the last argument.
        QTest::newRow("bare nemo")
            << FileManagerCase{.exec = QStringLiteral("nemo"), .program = QStringLiteral("nemo"), .args = {file}};
        // revealsTheFile swaps $BIN for the temporary bin folder, so this entry names the fake by
        // absolute path.
        QTest::newRow("nemo by full path")
            << FileManagerCase{.exec = QStringLiteral("$BIN/nemo %F"), .program = QStringLiteral("nemo"), .args = {file}};
        // %i is expected to turn into two arguments, --icon and the entry's Icon value.
        QTest::newRow("icon") << FileManagerCase{.exec = QStringLiteral("nemo %i %U"),
                                     .program = QStringLiteral("nemo"),
                                     .entryLines = QStringLiteral("Icon=folder-blue\n"),
                                     .args = {QStringLiteral("--icon"), QStringLiteral("folder-blue"), file}};
        // %c is expected to take the Name localized for ui_lang, which revealsTheFile sets to de.
        QTest::newRow("name in the user's language")
            << FileManagerCase{.exec = QStringLiteral("nautilus --title %c %f"),
                   .entryLines = QStringLiteral("Name=Files\nName[de]=Dateien\n"),
                   .args = {QStringLiteral("--title"), QStringLiteral("Dateien"), file}};
        // A %u glued into --x=%u stays literal and the unknown %k is passed through; only the
        // standalone %u becomes the file.
        QTest::newRow("codes only as whole arguments")
            << FileManagerCase{.exec = QStringLiteral("nautilus --x=%u %k %u"),
                   .args = {QStringLiteral("--x=%u"), QStringLiteral("%k"), file}};
        QTest::newRow("unknown file manager") << FileManagerCase{.exec = QStringLiteral("thunar %U"),
                                                     .program = QStringLiteral("thunar")};
        QTest::newRow("second data directory")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::SecondDataDir, .args = {file}};
        // A competing entry with a different Exec lies in the first data dir; the expected args
        // show the data home's entry wins.
        QTest::newRow("data home before the data directories")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::DataHomeOverDataDirs, .args = {file}};
        QTest::newRow("kde4 folder")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::Kde4Folder, .args = {file}};
        QTest::newRow("no XDG variables: the home's data folder")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::HomeWithoutXdg, .args = {file}};
        // xdg-mime names filer.desktop, but no such file is written anywhere.
        QTest::newRow("desktop file missing")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::Nowhere};
        QTest::newRow("no default file manager")
            << FileManagerCase{.exec = QStringLiteral("nemo %U"), .program = QStringLiteral("nemo"),
                   .placement = Placement::NoDefault};
    }

    // Each row in a process of its own: the default file manager is looked up once per process.
    void revealsTheFile()
    {
        // Outside the child, the test only reruns this one row in a fresh process, addressed as
        // function:tag, and checks that the child passed.
        QFETCH(FileManagerCase, row);
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(
                QStringLiteral("revealsTheFile:") + QString::fromUtf8(QTest::currentDataTag()), {}));
            return;
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString record = dir.filePath(QStringLiteral("started.txt"));
        // The fake xdg-mime appends each call's arguments here, one call a line, so the test can
        // count the queries.
        const QString xdgLog = dir.filePath(QStringLiteral("xdg-mime.txt"));

        // xdg-mime answers the question for folders only, as the real one would.
        const QByteArray answer = row.placement == Placement::NoDefault ? QByteArray() : QByteArray("  filer.desktop \n");
        // The answer is padded with blanks, so the lookup must trim it; any other query prints
        // nothing and still exits 0.
        QVERIFY(writeFile(bin + QStringLiteral("/xdg-mime"),
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$TWC_XDG_LOG\"\n"
            "[ \"$*\" = \"query default inode/directory\" ] && printf '" + answer + "'\nexit 0\n",
            true));
        // The file manager notes its arguments, one a line; a dolphin answers --help.
        QVERIFY(writeFile(bin + QLatin1Char('/') + row.program,
            "#!/bin/sh\n"
            "if [ \"$1\" = --help ]; then echo 'Usage: filer [options] [urls...]';"
            " [ -n \"$TWC_DOLPHIN_SELECT\" ] && echo '  --select   Select the given items'; exit 0; fi\n"
            "printf '%s\\n' \"$@\" > \"$TWC_RECORD.part\" && mv \"$TWC_RECORD.part\" \"$TWC_RECORD\"\n",
            true));

        // $BIN is replaced before the entry is written, so the Exec line holds the real path of
        // the fake.
        QString exec = row.exec;
        exec.replace(QStringLiteral("$BIN"), bin);
        // Name=Filer is the untranslated name; rows add Name[de] or Icon through entryLines.
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Filer\nExec=" + exec.toUtf8() + "\n"
            + row.entryLines.toUtf8();
        const QString dataHome = dir.filePath(QStringLiteral("data"));
        const QString dataDir1 = dir.filePath(QStringLiteral("sys1"));
        const QString dataDir2 = dir.filePath(QStringLiteral("sys2"));
        const QString home = dir.filePath(QStringLiteral("home"));
        // Stays empty for Nowhere, so no entry is written at all.
        QString entryPath;
        switch (row.placement) {
        case Placement::DataHome:
        // NoDefault still writes the entry, so only xdg-mime's empty answer decides the outcome.
        case Placement::NoDefault:
            entryPath = dataHome + QStringLiteral("/applications/filer.desktop");
            break;
        case Placement::DataHomeOverDataDirs:
            entryPath = dataHome + QStringLiteral("/applications/filer.desktop");
            // A decoy whose Exec names a program that was never created; a lookup preferring it
            // would not produce the expected args.
            QVERIFY(writeFile(dataDir1 + QStringLiteral("/applications/filer.desktop"),
                "[Desktop Entry]\nExec=thunar %u\n"));
            break;
        case Placement::SecondDataDir:
            entryPath = dataDir2 + QStringLiteral("/applications/filer.desktop");
            break;
        case Placement::Kde4Folder:
            entryPath = dataDir1 + QStringLiteral("/applications/kde4/filer.desktop");
            break;
        case Placement::HomeWithoutXdg:
            entryPath = home + QStringLiteral("/.local/share/applications/kde4/filer.desktop");
            break;
        case Placement::Nowhere:
            break;
        }
        if (!entryPath.isEmpty()) {
            QVERIFY(writeFile(entryPath, entry));
        }

        // The bin folder goes first on PATH so the fakes shadow any real xdg-mime or file manager.
        qputenv("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));
        // The fake writes to a .part file and renames it, so the record appears only when
        // complete, which the polling below relies on.
        qputenv("TWC_RECORD", record.toLocal8Bit());
        qputenv("TWC_XDG_LOG", xdgLog.toLocal8Bit());
        if (row.dolphinSelect) {
            qputenv("TWC_DOLPHIN_SELECT", "1");
        }
        // With both variables unset the lookup is expected to fall back to HOME's .local/share,
        // and HOME points at the temporary home.
        if (row.placement == Placement::HomeWithoutXdg) {
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("XDG_DATA_DIRS");
            qputenv("HOME", home.toLocal8Bit());
        } else {
            qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
            qputenv("XDG_DATA_DIRS", (dataDir1 + QLatin1Char(':') + dataDir2).toLocal8Bit());
        }
        // Selects the Name[de] translation that %c is expected to use.
        qApp->setProperty("ui_lang", QStringLiteral("de"));

        // Opening a file URL now reaches the recorder instead of the desktop, so the folder
        // fallback is observable and nothing real opens.
        UrlRecorder opener;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");

        // A name with blanks stays one argument.
        const QString folder = dir.filePath(QStringLiteral("Sync Folder"));
        // Blanks in both folder and file name check that the path stays one argument, since the
        // fake records one argument a line.
        const QString file = folder + QStringLiteral("/a report.txt");
        QVERIFY(writeFile(file, "x"));

        showInFileManager(file);

        QFile xdgCalls(xdgLog);
        QVERIFY(xdgCalls.open(QIODevice::ReadOnly));
        // Exactly one folder query in every row, including rows where no entry exists or xdg-mime
        // gives no answer.
        QCOMPARE(xdgCalls.readAll(), QByteArray("query default inode/directory\n"));

        if (row.args.isEmpty()) {
            // Decided within the call: the folder is shown, nothing is started.
            QCOMPARE(opener.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
            // The record must not exist, so no program was started.
            QVERIFY(!QFile::exists(record));
        } else {
            // Polled, because the started program may write its record after showInFileManager has
            // returned.
            TWC_TRY_VERIFY(QFile::exists(record));
            QFile started(record);
            QVERIFY(started.open(QIODevice::ReadOnly));
            QStringList expected = row.args;
            expected.replaceInStrings(QStringLiteral("$FILE"), file);
            // The record ends with a newline; SkipEmptyParts drops the empty piece after it.
            QCOMPARE(QString::fromUtf8(started.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
            QVERIFY(opener.urls.isEmpty());
        }
        // Removed before opener goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
};

QTEST_MAIN(TestShowInFileManager)
#include "test_showinfilemanager.moc"
