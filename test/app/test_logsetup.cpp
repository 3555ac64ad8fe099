/*
 * Runs the built program in temporary configuration and log folders to check how it logs. An app
 * password given on the command line, to the program itself or passed on to an instance already
 * running, must appear only masked in the logs. A second instance's message makes the running one
 * start fresh main and permanent-delete logs. The UI language case calls a static selector
 * directly with lists of candidate locales.
 */
#include "app/application.h"
#include "waiting.h"
#include "programrun.h"

#include <QDir>
#include <QTest>

using namespace TWC;
using AppTest::ProgramFolders;

namespace {

// A value unlikely to occur in logs by chance, so its absence from every log file shows it was
// masked.
const QString secret = QStringLiteral("S3cr3t-App-Pw");

// Counts plain files in folder whose names match one wildcard pattern.
int countFiles(const QString &folder, const QString &pattern)
{
    return static_cast<int>(QDir(folder).entryList({ pattern }, QDir::Files).size());
}

} // namespace

class TestLogSetup : public QObject
{
    Q_OBJECT

private slots:
    // The app password given on a command line, to this instance or to the running one,
    // appears in no log file; the argument line shows it masked.
    void appPasswordNeverLogged_data()
    {
        QTest::addColumn<bool>("viaSecondInstance");
        QTest::newRow("own command line") << false;
        QTest::newRow("second instance") << true;
    }

    void appPasswordNeverLogged()
    {
        QFETCH(bool, viaSecondInstance);
        ProgramFolders folders;
        // Given to each program that runs on its own, so its logs go to the test's folder, are
        // flushed and include debug output.
        const QStringList logging { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(),
            QStringLiteral("--logflush"), QStringLiteral("--logdebug") };
        // A user id and a server address make the program set the account up and end.
        const QStringList account { QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"), secret,
            QStringLiteral("--serverurl"), QStringLiteral("http://127.0.0.1:9/") };

        if (!viaSecondInstance) {
            // One process gets both lists: it sets the account up and ends.
            const auto result = AppTest::runProgram(folders, logging + account);
            QVERIFY(result.finished);
        } else {
            QProcess primary;
            AppTest::startProgram(primary, folders, logging);
            // Waits until the primary is up and logging, so the second run finds it running.
            QTRY_VERIFY_WITH_TIMEOUT(folders.allLogs().contains("No account is set up"), TestUtils::scaledMs(60000));
            // The second run gets only the account flags; it must end with exit code 0, and the
            // primary must end after it.
            const auto result = AppTest::runProgram(folders, account);
            QVERIFY(result.finished);
            QCOMPARE(result.exitCode, 0);
            QVERIFY(primary.waitForFinished(TestUtils::scaledMs(60000)));
        }

        const QByteArray logs = folders.allLogs();
        QVERIFY(logs.contains("--apppassword"));
        // The argument list is logged with the password replaced by asterisks, with or without a
        // space after the comma.
        QVERIFY(logs.contains("\"--apppassword\", \"********\"") || logs.contains("\"--apppassword\",\"********\""));
        // The secret's UTF-8 bytes must be absent from every log file of both processes.
        QVERIFY(!logs.contains(secret.toUtf8()));
    }

    // Each list from another instance starts a new main log and a new permanent-delete log.
    void messageStartsNewLogFiles()
    {
        ProgramFolders folders;
        QProcess primary;
        AppTest::startProgram(primary, folders, AppTest::folderArguments(folders));
        QTRY_VERIFY_WITH_TIMEOUT(folders.allLogs().contains("No account is set up"), TestUtils::scaledMs(60000));
        QCOMPARE(countFiles(folders.logDir(), QStringLiteral("*_doduvozired.log.*")), 1);
        QCOMPARE(countFiles(folders.logDir(), QStringLiteral("*_permanent_delete.log.*")), 1);

        // A second instance whose only argument is the log expiry goes to the primary as a
        // message.
        QCOMPARE(AppTest::runProgram(folders, { QStringLiteral("--logexpire"), QStringLiteral("0") }).exitCode, 0);
        // Two of each afterwards: the fresh files beside the earlier ones, which are now
        // compressed, as the two .gz files show.
        TWC_TRY_COMPARE(countFiles(folders.logDir(), QStringLiteral("*_doduvozired.log.*")), 2);
        TWC_TRY_COMPARE(countFiles(folders.logDir(), QStringLiteral("*_permanent_delete.log.*")), 2);
        QCOMPARE(countFiles(folders.logDir(), QStringLiteral("*.gz")), 2);

        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));
        QVERIFY(folders.allLogs().contains("ui_lang:"));
    }

    void uiLanguage_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("chosen");
        // fr_CA is taken as is, fr_BE falls back to en_GB, and plain en becomes en_US while plain
        // de is kept. After a rejected territory, a later plain entry of the same language does
        // not count, but a later other language does. No candidates gives en_GB.
        QTest::newRow("Canadian French") << QStringList { QStringLiteral("fr_CA") } << QStringLiteral("fr_CA");
        QTest::newRow("Belgian French") << QStringList { QStringLiteral("fr_BE") } << QStringLiteral("en_GB");
        QTest::newRow("plain English") << QStringList { QStringLiteral("en") } << QStringLiteral("en_US");
        QTest::newRow("plain German") << QStringList { QStringLiteral("de") } << QStringLiteral("de");
        QTest::newRow("plain entry after rejected territory") << QStringList { QStringLiteral("de_AT"), QStringLiteral("de") } << QStringLiteral("en_GB");
        QTest::newRow("later entry matches") << QStringList { QStringLiteral("de_AT"), QStringLiteral("de"), QStringLiteral("it") } << QStringLiteral("it");
        QTest::newRow("none") << QStringList {} << QStringLiteral("en_GB");
    }

    void uiLanguage()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, chosen);
        QCOMPARE(Application::ostrivaUiLanguage(candidates), chosen);
    }
};

QTEST_GUILESS_MAIN(TestLogSetup)
#include "test_logsetup.moc"
