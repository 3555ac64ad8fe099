// The debug archive: its entries in order and their contents for the folder and log set-ups,
// a replaced target, a target folder the user cannot write to, the file dialog's answers, the
// command line with its app password masked, and a link planted in the shared temporary folder.

#include "folderfixture.h"
#include "waiting.h"
#include "modaldriver.h"
#include "rootskip.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "settings/debugarchive.h"
#include "settings/generalsettings.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

using namespace TWC;

namespace {

// The archive's entries in order, each with its content.
QList<QPair<QString, QByteArray>> readArchive(const QString &path)
{
    // A missing or unopenable zip gives an empty list, so a failed archive shows up as a name
    // mismatch in the callers' comparisons.
    QList<QPair<QString, QByteArray>> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        return entries;
    }
    // goToFirstFile and goToNextFile return false once no entry is left, so each entry is visited
    // once in stored order. The tests compare names against that order.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly)) {
            // An entry that cannot be opened still takes its place in the list, with a marker as
            // its content. The order of names stays comparable, and any content check on that
            // entry fails.
            entries.append({file.getActualFileName(), QByteArrayLiteral("<unreadable>")});
            continue;
        }
        entries.append({zip.getCurrentFileName(), file.readAll()});
        file.close();
    }
    return entries;
}

// Keeps only the entry names, in archive order, for a QCOMPARE against an expected list.
QStringList namesOf(const QList<QPair<QString, QByteArray>> &entries)
{
    QStringList names;
    for (const auto &entry : entries) {
        names.append(entry.first);
    }
    return names;
}

// QVERIFY on a failed open returns only from this helper; the test is still marked failed and its
// caller goes on. QFile closes on destruction, so the bytes are on disk before the code under test
// reads them.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing or unreadable file gives an empty array, so a content comparison fails instead of
// stopping the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Which log set-up a case uses: a log folder set on the logger, a single log file, or no logging.
enum class Logs { Folder, File, None };

// One row of testEntries: how many folders the fixture adds, whether each journal gets -wal and
// -shm companions, and the log set-up.
struct ArchiveCase
{
    int folders = 0;
    bool walAndShm = false;
    Logs logs = Logs::None;
};

// The child started with an app password: it writes an archive to the path in the environment.
constexpr char childTargetC[] = "TWC_ARCHIVE_CHILD_TARGET";

} // namespace

Q_DECLARE_METATYPE(ArchiveCase)

class TestDebugArchive : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // A fresh folder per case for targets and logs.
    std::unique_ptr<QTemporaryDir> _workDir;

    // Without a name this is the working folder itself, as used when listing everything a test
    // left there.
    QString workPath(const QString &name = QString()) const { return name.isEmpty() ? _workDir->path() : _workDir->filePath(name); }
    QString target() const { return workPath(QStringLiteral("debug.zip")); }

private slots:
    // Each test gets a new fixture and working folder. The settings file is rewritten with a
    // marker, so its archived copy has known content.
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _workDir = std::make_unique<QTemporaryDir>();
        QVERIFY(_workDir->isValid());
        writeFile(ConfigFile().configFile(), "[General]\nmarker=settings\n");
    }

    // The logger is a single shared instance. Its log file and folder are cleared here, or the
    // next case would start with this case's log set-up.
    void cleanup()
    {
        Logger::instance()->setLogFile(QString());
        Logger::instance()->setLogDir(QString());
        _fx.reset();
    }

    void testEntries_data()
    {
        QTest::addColumn<ArchiveCase>("setup");
        QTest::newRow("no folder, log folder") << ArchiveCase{.folders = 0, .logs = Logs::Folder};
        QTest::newRow("two folders with -wal and -shm") << ArchiveCase{.folders = 2, .walAndShm = true, .logs = Logs::Folder};
        QTest::newRow("two folders without") << ArchiveCase{.folders = 2, .walAndShm = false, .logs = Logs::None};
        QTest::newRow("only a log file") << ArchiveCase{.folders = 1, .logs = Logs::File};
        QTest::newRow("neither logs") << ArchiveCase{.folders = 0, .logs = Logs::None};
    }
    void testEntries()
    {
        QFETCH(ArchiveCase, setup);
        // The expected list starts with the settings file's name. Log entries, journals and the
        // two text entries follow, in the order the archive must have.
        const auto configName = QFileInfo(ConfigFile().configFile()).fileName();
        QStringList expected = {configName};
        QMap<QString, QByteArray> contents;

        const QString logs = workPath(QStringLiteral("logs"));
        // The "old" subfolder is made in every case. In the Folder case, neither it nor the hidden
        // file is in the expected list, so the archive must leave both out.
        QVERIFY(QDir().mkpath(logs + QStringLiteral("/old")));
        if (setup.logs == Logs::Folder) {
            writeFile(logs + QStringLiteral("/20260101_1200_doduvozired.log.0"), "log line\n");
            writeFile(logs + QStringLiteral("/.hidden"), "not archived");
            Logger::instance()->setLogDir(logs);
            expected << QStringLiteral("logs/20260101_1200_doduvozired.log.0");
            contents.insert(expected.last(), "log line\n");
        } else if (setup.logs == Logs::File) {
            // Only the name "single.log" is expected, without its folder; no content is checked
            // for it.
            Logger::instance()->setLogFile(logs + QStringLiteral("/single.log"));
            expected << QStringLiteral("single.log");
        }

        for (int i = 0; i < setup.folders; ++i) {
            auto *folder = _fx->addFolder(QStringLiteral("f%1").arg(i));
            QVERIFY(folder);
            const auto db = folder->journalDb().databaseFilePath();
            // If the folder has not created its journal yet, a file is written at its path so the
            // archive has one to include.
            if (!QFile::exists(db)) {
                writeFile(db, "journal");
            }
            expected << QFileInfo(db).fileName();
            if (setup.walAndShm) {
                writeFile(db + QStringLiteral("-wal"), "wal");
                writeFile(db + QStringLiteral("-shm"), "shm");
                // Entries use bare file names. For two folders, each journal is followed by its
                // -wal and -shm entries; only the -wal content is checked.
                expected << QFileInfo(db).fileName() + QStringLiteral("-wal") << QFileInfo(db).fileName() + QStringLiteral("-shm");
                contents.insert(QFileInfo(db).fileName() + QStringLiteral("-wal"), "wal");
            } else {
                // Without the flag, any companions are removed, so the archive must not list them.
                QFile::remove(db + QStringLiteral("-wal"));
                QFile::remove(db + QStringLiteral("-shm"));
            }
        }
        expected << QStringLiteral("_client_parameters.txt") << QStringLiteral("_client_buildinfo.txt");
        // The parameters entry is expected to be the process arguments joined by single spaces, as
        // UTF-8.
        contents.insert(QStringLiteral("_client_parameters.txt"), QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8());
        contents.insert(QStringLiteral("_client_buildinfo.txt"),
            (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());

        // The registry keeps its folders in the settings file too.
        contents.insert(configName, readFile(ConfigFile().configFile()));
        // The archive is made after the folders are added, so the settings content read just above
        // already holds them.
        QVERIFY(DebugArchive::createDebugArchive(target()));
        const auto entries = readArchive(target());
        // Names must match exactly and in order, so an extra entry fails here, such as the hidden
        // file or the old folder.
        QCOMPARE(namesOf(entries), expected);
        // Entries missing from the map are checked by name only, such as journals, -shm files and
        // single.log.
        for (const auto &entry : entries) {
            if (contents.contains(entry.first)) {
                QCOMPARE(entry.second, contents.value(entry.first));
            }
        }
        // All four group and other read and write bits must be clear, leaving the archive to its
        // owner.
        QCOMPARE(QFileInfo(target()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
    }

    // An existing target is replaced by the new archive in one step; nothing else is left in
    // its folder.
    void testExistingTargetReplaced()
    {
        // The target exists with other content before the call.
        writeFile(target(), "old content");
        QVERIFY(DebugArchive::createDebugArchive(target()));
        QVERIFY(namesOf(readArchive(target())).contains(QStringLiteral("_client_buildinfo.txt")));
        // The listing includes hidden files, so any partial or temporary file left beside the
        // target fails this comparison.
        QCOMPARE(QDir(workPath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("debug.zip")});
    }

    // A folder the user cannot write to: the box says so, and no file is left there or in the
    // temporary folder.
    void testReadOnlyTargetFolder()
    {
        // As root, the permission bits would not stop the write, so the case cannot fail as
        // intended and is skipped.
        TWC_SKIP_IF_ROOT();
        const QString folder = workPath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        // The owner may list and enter the folder but not create files in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // This snapshot of the temporary folder, hidden entries included, is compared after the
        // call to catch anything left there.
        const auto tempBefore = QDir::temp().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList boxes;
        {
            // The driver's callback gets each modal window. Message boxes are recorded as "title:
            // text" and accepted, so the blocking call can return.
            TestUtils::ModalDriver driver([&boxes](QWidget *window) {
                if (auto *box = qobject_cast<QMessageBox *>(window)) {
                    boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                    box->accept();
                }
            });
            // The call runs inside the block so the driver is active while its box is open; the
            // driver is gone before the checks.
            QVERIFY(!DebugArchive::createDebugArchive(folder + QStringLiteral("/debug.zip")));
        }
        // Write access is restored before any QCOMPARE. A failing comparison returns at once and
        // would otherwise leave the folder unwritable.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(boxes, QStringList{QStringLiteral("Failed to create debug archive: Could not create debug archive in selected location!")});
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(QDir::temp().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), tempBefore);
    }

    // The page's button: a cancelled file dialog writes and shows nothing; a chosen file gets
    // the archive and the box that says where it is.
    void testFileDialogAnswers()
    {
        // The settings page's slot is invoked by name, as its button would invoke it.
        GeneralSettings page;
        QStringList shown;
        // Captured by reference, so setting it between the two calls switches the driver from
        // cancelling to choosing the target.
        bool accept = false;
        TestUtils::ModalDriver driver([&](QWidget *window) {
            shown << window->windowTitle();
            if (auto *dialog = qobject_cast<QFileDialog *>(window)) {
                if (accept) {
                    dialog->selectFile(target());
                    static_cast<QDialog *>(dialog)->accept();
                } else {
                    dialog->reject();
                }
            } else if (auto *box = qobject_cast<QMessageBox *>(window)) {
                shown << box->text();
                box->accept();
            }
        });
        QVERIFY(QMetaObject::invokeMethod(&page, "slotCreateDebugArchive"));
        // On cancel only the dialog's title is recorded: no message box follows, and the working
        // folder stays empty.
        QCOMPARE(shown, QStringList{QStringLiteral("Create Debug Archive")});
        QVERIFY(QDir(workPath()).entryList(QDir::Files | QDir::Hidden).isEmpty());

        shown.clear();
        accept = true;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotCreateDebugArchive"));
        // The accepted dialog is followed by one box, recorded as its title and then its text,
        // which ends with the chosen path.
        QCOMPARE(shown,
            QStringList({QStringLiteral("Create Debug Archive"), QStringLiteral("Debug Archive Created"),
                QStringLiteral("Redact information deemed sensitive before sharing! Debug archive created at ") + target()}));
        QVERIFY(QFile::exists(target()));
    }

    // A program started with an app password keeps it out of the archive, in both forms.
    void testAppPasswordMasked_data()
    {
        // Each row gives the child's arguments and the text that must end the parameters entry.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("separate") << QStringList{QStringLiteral("--apppassword"), QStringLiteral("secret"), QStringLiteral("--logwindow")}
                                  << QStringLiteral(" --apppassword *** --logwindow");
        QTest::newRow("joined") << QStringList{QStringLiteral("--apppassword=secret")} << QStringLiteral(" --apppassword=***");
    }
    void testAppPasswordMasked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, recorded);
        // The test binary starts itself as the child. Its main sees the target variable and only
        // writes an archive, so these arguments become the archived command line.
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childTargetC), target());
        // The child takes its configuration from the fixture's home, so it reads the same settings
        // as this test.
        environment.insert(QStringLiteral("TWC_ARCHIVE_CHILD_HOME"), _fx->home());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        // The wait is scaled for slow machines; a child that has not finished in time fails the
        // case.
        QVERIFY(child.waitForFinished(TestUtils::scaledMs(60000)));
        QCOMPARE(child.exitCode(), 0);
        const auto entries = readArchive(target());
        QByteArray parameters;
        for (const auto &entry : entries) {
            if (entry.first == QLatin1String("_client_parameters.txt")) {
                parameters = entry.second;
            }
        }
        // The password must not appear anywhere in the entry.
        QVERIFY(!parameters.contains("secret"));
        // The recorded text follows the program path at the end of the entry. The separate form
        // replaces the following argument with *** and keeps --logwindow; the joined form replaces
        // only the text after "=". On failure the entry's bytes are printed.
        QVERIFY2(parameters.endsWith(recorded.toUtf8()), parameters.constData());
    }

    // The archive never goes through the old fixed name in the shared temporary folder: a link
    // planted there, and the file it points to, stay as they were.
    void testPlantedLinkUntouched()
    {
        // A symbolic link at the fixed name points at a file in the working folder. Writing
        // through the link would change its "keep" content.
        const QString victim = workPath(QStringLiteral("victim.txt"));
        writeFile(victim, "keep");
        const QString planted = QDir::temp().filePath(QStringLiteral("vantory-debug-archive-temp.zip"));
        // Any leftover from an earlier run is removed first, because QFile::link fails when the
        // name already exists.
        QFile::remove(planted);
        QVERIFY(QFile::link(victim, planted));
        QVERIFY(DebugArchive::createDebugArchive(target()));
        QCOMPARE(readFile(victim), QByteArray("keep"));
        // The link must still exist and point to the same file, so it was neither replaced nor
        // removed.
        QCOMPARE(QFileInfo(planted).symLinkTarget(), victim);
        QFile::remove(planted);
    }
};

int main(int argc, char *argv[])
{
    // The target variable decides the process's role: child archive writer or test runner.
    if (qEnvironmentVariableIsSet(childTargetC)) {
        QApplication app(argc, argv);
        // Standard paths switch to test mode, and configuration is moved to the parent's fixture
        // home before archiving.
        QStandardPaths::setTestModeEnabled(true);
        // The exit code is 2 when the configuration cannot be set up, 1 when archiving fails and 0
        // on success. The parent accepts only 0.
        if (!TestUtils::TempFolder::useConfigurationIn(qEnvironmentVariable("TWC_ARCHIVE_CHILD_HOME"))) {
            return 2;
        }
        return DebugArchive::createDebugArchive(qEnvironmentVariable(childTargetC)) ? 0 : 1;
    }
    QApplication app(argc, argv);
    TestDebugArchive test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_debugarchive.moc"
