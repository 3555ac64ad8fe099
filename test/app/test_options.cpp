/*
 * Checks how the program reads its command line, in three ways. parse calls
 * Application::parseArguments in process and compares every Options field through describe; it
 * also checks that the configuration path did not move. programEnds runs the real program on lists
 * that make it stop, and checks its exit code, the start of its standard output and the end of its
 * standard error. storedSettings prepares a configuration folder, runs the program on it, and
 * reads back the language and virtual-files choice the program stored there.
 */
#include "app/accountsetupcommandlinemanager.h"
#include "app/application.h"
#include "config/configfile.h"
#include "programrun.h"

#include <QTest>

using namespace TWC;
using AppTest::ProgramFolders;

namespace {

QString describe(const Application::Options &o)
{
    return QStringLiteral("help=%1 version=%2 quit=%3 logwindow=%4 logfile=%5 logdir=%6 logexpire=%7 logflush=%8 "
                          "logdebug=%9 background=%10 editurl=%11 serverurl=%12 localdir=%13 language=%14 flips=%15 "
                          "virtual=%16")
        .arg(o.helpRequested)
        .arg(o.versionRequested)
        .arg(o.quitInstance)
        .arg(o.showLogWindow)
        .arg(o.logFile, o.logDir)
        .arg(o.logExpire)
        .arg(o.logFlush)
        .arg(o.logDebug)
        .arg(o.backgroundMode)
        .arg(o.editFileLocallyUrl.toString(), o.overrideServerUrl, o.overrideLocalDir,
            o.languageOption.isNull() ? QStringLiteral("<none>") : o.languageOption)
        .arg(o.layoutFlips)
        .arg(o.virtualFilesToOpen.join(QLatin1Char(',')));
}

// Stands as the first argument of each parsed list. Lists given to runProgram leave it out.
const QString program = QStringLiteral("ostriva-fenwyke-next");

// The default source is the program's own command line. Default-built expected Options mean every
// field keeps its default.
struct ParseRow
{
    QStringList arguments {};
    Application::OptionSource source = Application::OptionSource::OwnCommandLine;
    Application::Options expected {};
};

// An empty expected start or end matches any output, since every byte array starts and ends with
// an empty one.
struct EndRow
{
    QStringList arguments {};
    int exitCode = 0;
    QByteArray standardOutputStart {};
    QByteArray standardError {}; // compared as the end of the standard error
};

// The expected end of standard error for a rejected list: the message, then the pointer to --help.
QByteArray hint(const QByteArray &error)
{
    return error + "\nTry 'ostriva-fenwyke-next --help' for more information\n";
}

} // namespace

Q_DECLARE_METATYPE(ParseRow)
Q_DECLARE_METATYPE(EndRow)

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    // Lists that parse: the fields they set. A list from another instance cannot move the
    // running instance's configuration folder or logs.
    void parse_data()
    {
        QTest::addColumn<ParseRow>("row");
        // -q, -l, --logflush, --debug and --background each set one flag, and --reverse sets
        // layoutFlips to 1.
        QTest::newRow("flags") << ParseRow {
            .arguments = { program, QStringLiteral("-q"), QStringLiteral("-l"), QStringLiteral("--logflush"), QStringLiteral("--debug"), QStringLiteral("--background"), QStringLiteral("--reverse") },
            .expected = { .quitInstance = true, .showLogWindow = true, .logFlush = true, .logDebug = true, .backgroundMode = true, .layoutFlips = 1 },
        };
        // Options before --help still apply, and nothing after it is read, so even an unknown
        // option does not fail the parse.
        QTest::newRow("help stops parsing") << ParseRow {
            .arguments = { program, QStringLiteral("--logdebug"), QStringLiteral("--help"), QStringLiteral("--no-such-option") },
            .expected = { .helpRequested = true, .logDebug = true },
        };
        // Unlike --help, -v does not stop parsing: the --background after it still applies.
        QTest::newRow("version goes on") << ParseRow {
            .arguments = { program, QStringLiteral("-v"), QStringLiteral("--background") },
            .expected = { .versionRequested = true, .backgroundMode = true },
        };
        QTest::newRow("log values") << ParseRow {
            .arguments = { program, QStringLiteral("--logfile"), QStringLiteral("/x/f.log"), QStringLiteral("--logdir"), QStringLiteral("/x/d"), QStringLiteral("--logexpire"), QStringLiteral("12") },
            .expected = { .logFile = QStringLiteral("/x/f.log"), .logDir = QStringLiteral("/x/d"), .logExpire = 12 },
        };
        // "soon" is taken as the value but is not a number, so logExpire keeps its default and the
        // parse still succeeds.
        QTest::newRow("expiry not a number") << ParseRow {
            .arguments = { program, QStringLiteral("--logexpire"), QStringLiteral("soon") },
            .expected = {},
        };
        // --set-language with nothing after it is not an error, and the language stays null.
        QTest::newRow("language last") << ParseRow {
            .arguments = { program, QStringLiteral("--set-language") },
            .expected = {},
        };
        // An option after --set-language is not taken as its value but parsed as an option.
        QTest::newRow("language before option") << ParseRow {
            .arguments = { program, QStringLiteral("--set-language"), QStringLiteral("--logdebug") },
            .expected = { .logDebug = true },
        };
        QTest::newRow("language") << ParseRow {
            .arguments = { program, QStringLiteral("--set-language"), QStringLiteral("fr_CA") },
            .expected = { .languageOption = QStringLiteral("fr_CA") },
        };
        // The two trailing arguments are not options: the ostriva link becomes editFileLocallyUrl,
        // and the path becomes the one virtual file to open.
        QTest::newRow("overrides and links") << ParseRow {
            .arguments = { program, QStringLiteral("--overrideserverurl"), QStringLiteral("https://cloud.example"), QStringLiteral("--overridelocaldir"), QStringLiteral("/home/u/Cloud"),
                QStringLiteral("ostriva://open/alice/doc.txt?token=t"), QStringLiteral("/home/u/Cloud/a.txt.OstrivaDoduvozIred_virtual") },
            .expected = { .editFileLocallyUrl = QUrl(QStringLiteral("ostriva://open/alice/doc.txt?token=t")), .overrideServerUrl = QStringLiteral("https://cloud.example"),
                .overrideLocalDir = QStringLiteral("/home/u/Cloud"), .virtualFilesToOpen = { QStringLiteral("/home/u/Cloud/a.txt.OstrivaDoduvozIred_virtual") } },
        };
        // In a message from another instance, --confdir, --logfile and --logdir are read with
        // their values but change nothing. --logdebug still applies.
        QTest::newRow("message keeps folders and logs") << ParseRow {
            .arguments = { program, QStringLiteral("--confdir"), QStringLiteral("elsewhere"), QStringLiteral("--logfile"), QStringLiteral("/tmp/other.log"), QStringLiteral("--logdir"), QStringLiteral("/tmp/other"), QStringLiteral("--logdebug") },
            .source = Application::OptionSource::InstanceMessage,
            .expected = { .logDebug = true },
        };
    }

    void parse()
    {
        QFETCH(ParseRow, row);
        // Read before parsing, so a --confdir that took effect would show as a changed path.
        const QString confBefore = ConfigFile().configPath();
        Application::Options options;
        QString error;
        // Every row must parse; on failure the error text is shown.
        QVERIFY2(Application::parseArguments(row.arguments, options, row.source, &error), qPrintable(error));
        AccountSetupCommandLineManager::destroy();
        QCOMPARE(describe(options), describe(row.expected));
        QCOMPARE(ConfigFile().configPath(), confBefore);
    }

    // Lists after which the program ends, run as the real program: exit status, the start of
    // the standard output and the end of the standard error.
    void programEnds_data()
    {
        QTest::addColumn<EndRow>("row");
        // The version line and the first line of the help text. The version row expects the same
        // first line.
        const QByteArray helpStart = "Ostriva Fenwyke Next version 33.0.7stable (build 42945)\nFile synchronisation desktop utility.\n\nOptions:\n"
                                     "  --help, -h                 : show this help screen.\n";
        // Help ends the program with 0 before --bogus is looked at.
        QTest::newRow("help then unknown") << EndRow { .arguments = { QStringLiteral("--help"), QStringLiteral("--bogus") }, .exitCode = 0, .standardOutputStart = helpStart };
        // Version keeps parsing, so --bogus fails the run with 1 and the hint.
        QTest::newRow("version then unknown") << EndRow { .arguments = { QStringLiteral("--version"), QStringLiteral("--bogus") }, .exitCode = 1, .standardError = hint("Unrecognized option '--bogus'") };
        QTest::newRow("version") << EndRow { .arguments = { QStringLiteral("-v") }, .exitCode = 0, .standardOutputStart = "Ostriva Fenwyke Next version 33.0.7stable (build 42945)\nGit revision " };
        // --version is not taken as the language, so the version is printed and the program ends
        // with 0.
        QTest::newRow("language without value") << EndRow { .arguments = { QStringLiteral("--set-language"), QStringLiteral("--version") }, .exitCode = 0, .standardOutputStart = "Ostriva Fenwyke Next version " };
        // An option is not taken as the file name of --logfile.
        QTest::newRow("log file missing") << EndRow { .arguments = { QStringLiteral("--logfile"), QStringLiteral("--logdebug") }, .exitCode = 1, .standardError = hint("Log file not specified") };
        QTest::newRow("log dir missing") << EndRow { .arguments = { QStringLiteral("--logdir") }, .exitCode = 1, .standardError = hint("Log dir not specified") };
        QTest::newRow("expiry missing") << EndRow { .arguments = { QStringLiteral("--logexpire") }, .exitCode = 1, .standardError = hint("Log expiration not specified") };
        QTest::newRow("confdir missing") << EndRow { .arguments = { QStringLiteral("--confdir") }, .exitCode = 1, .standardError = hint("Path for confdir not specified") };
        // ftp is refused, and so is an upper-case HTTPS in the next row.
        QTest::newRow("server url scheme") << EndRow { .arguments = { QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://cloud.example") }, .exitCode = 1, .standardError = hint("Invalid URL passed to --overrideserverurl") };
        QTest::newRow("server url capitals") << EndRow { .arguments = { QStringLiteral("--overrideserverurl"), QStringLiteral("HTTPS://cloud.example") }, .exitCode = 1, .standardError = hint("Invalid URL passed to --overrideserverurl") };
        // A missing value for --overridelocaldir also gives the message about an invalid URL.
        QTest::newRow("local dir missing") << EndRow { .arguments = { QStringLiteral("--overridelocaldir") }, .exitCode = 1, .standardError = hint("Invalid URL passed to --overridelocaldir") };
        // The option that lacks its value, --userid, names itself in its message.
        QTest::newRow("account option's own text") << EndRow { .arguments = { QStringLiteral("--userid"), QStringLiteral("--serverurl"), QStringLiteral("https://cloud.example") }, .exitCode = 1, .standardError = hint("userid not specified") };
        QTest::newRow("invalid edit link") << EndRow { .arguments = { QStringLiteral("ostriva://open:port/x") }, .exitCode = 1, .standardError = hint("The supplied url for local file editing 'ostriva://open:port/x' is invalid!") };
    }

    void programEnds()
    {
        QFETCH(EndRow, row);
        ProgramFolders folders;
        const auto result = AppTest::runProgram(folders, row.arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, row.exitCode);
        // The output is shown as the failure message.
        QVERIFY2(result.standardOutput.startsWith(row.standardOutputStart), result.standardOutput.constData());
        QVERIFY2(result.standardError.endsWith(row.standardError), result.standardError.constData());
        // Even rows expecting nothing in particular on standard error must not end with the --help
        // hint, so an argument rejected unnoticed fails the row.
        if (row.standardError.isEmpty()) {
            QVERIFY2(!result.standardError.contains("Try '"), result.standardError.constData());
        }
        // Help and version print their text and nothing of the start-up besides.
        if (row.exitCode == 0) {
            QVERIFY2(result.standardError.isEmpty(), result.standardError.constData());
        }
    }

    // A start that stores an override ends with 0; the virtual-files choice is stored only
    // when the command line gave one.
    void storedSettings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("vfsEnabled");
        // Without --isvfsenabled the virtual-files setting stored before the run stays on.
        QTest::newRow("no choice keeps the stored one") << QStringList { QStringLiteral("--set-language"), QStringLiteral("fr") } << QStringLiteral("fr") << true;
        // --isvfsenabled 0 stores off, and de replaces the stored language.
        QTest::newRow("choice off") << QStringList { QStringLiteral("--isvfsenabled"), QStringLiteral("0"), QStringLiteral("--set-language"), QStringLiteral("de") } << QStringLiteral("de") << false;
        // An empty argument is stored as an empty language, replacing "it".
        QTest::newRow("empty language") << QStringList { QStringLiteral("--set-language"), QString() } << QString() << true;
    }

    void storedSettings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(bool, vfsEnabled);
        ProgramFolders folders;
        // The test process writes to the same folder that --confdir hands the program.
        QVERIFY(ConfigFile::setConfDir(folders.confDir()));
        // On, with language "it", so each row shows which of the two the program overwrote.
        ConfigFile().setVfsEnabled(true);
        ConfigFile().setLanguage(QStringLiteral("it"));

        // --confdir and --logdir come first so the program uses these folders; the row's arguments
        // follow.
        const auto result = AppTest::runProgram(folders, QStringList { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir() } + arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        // Read back from that folder after the program has ended.
        QCOMPARE(ConfigFile().language(), language);
        QCOMPARE(ConfigFile().isVfsEnabled(), vfsEnabled);
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "test_options.moc"
