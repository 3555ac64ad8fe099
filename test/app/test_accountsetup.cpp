/*
 * Runs the real program's command-line account set-up against a local test server and checks the
 * outcome of each case: exit code, a log line, the accounts in the settings file, the keychain
 * entry and the local folder. Each row of setupTable is a SetupCase. The test turns it into server
 * settings, an optional pre-made account, a prepared local path, program arguments and
 * environment, and then reads the results back with the private helpers.
 * refusedFolderLeavesNothing covers a folder that fails only after the account and its credentials
 * were stored, and checks that the program removes both again.
 */
#include "accounts/accountmanager.h"
#include "waiting.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "creds/webflowcredentials.h"
#include "keyring.h"
#include "programrun.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using AppTest::ProgramFolders;

namespace {

// How a case turns into --localdirpath: NotGiven leaves the option out, Missing passes a path that
// is never created, Empty, HiddenOnly and NonEmpty create that folder with the named contents, and
// EmptyText, Relative and Root replace the path with an empty string, "Sync Folder" and "/".
enum class LocalPath { NotGiven, Missing, Empty, HiddenOnly, NonEmpty, EmptyText, Relative, Root };

// One table row. With every field at its default, the case is a plain set-up with the right
// password against a reachable server and a working keychain. Designated initializers in the rows
// must list fields in declaration order.
struct SetupCase
{
    LocalPath local = LocalPath::NotGiven;
    QString remotePath {};
    bool existingAccount = false;
    // The id the server's user endpoint answers for the login (empty: the login itself).
    QString answeredUserId {};
    bool wrongPassword = false;
    bool unreachableServer = false;
    bool keychainBroken = false;
    bool passwordFromEnvironment = false;
    // Expected exit code; every case is also checked for a normal (not crashed) exit.
    int exitCode = 0;
    // A substring searched for in all log files the program wrote, not a whole line.
    QByteArray logLine {};
    // Accounts in the settings file afterwards; the new one's app password is in the keychain
    // exactly when it is saved.
    int accountsAfter = 0;
};

} // namespace
// Lets QTest::addColumn and QFETCH carry the struct as one column.
Q_DECLARE_METATYPE(SetupCase)

// The account set-up from the command line, run as the real program against the test server:
// exit status, log line, and what the settings file and the keychain hold afterwards.
class TestAccountSetup : public QObject
{
    Q_OBJECT

private:
    // Listens on an ephemeral localhost port and returns its number; the probe closes when it goes
    // out of scope, so nothing in the test listens there when the program connects.
    static int unusedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    // Builds the key the way AbstractCredentials does, from the URL string, user and account id; a
    // failed read gives an empty string, so a missing entry compares equal to QString().
    static QString keychainPassword(const QUrl &url, const QString &user, const QString &id)
    {
        KeychainChunk::ReadJob read(AbstractCredentials::keychainKey(url.toString(), user, id));
        return read.exec() ? read.textData() : QString();
    }

    // One child group under Accounts per saved account; a missing settings file yields an empty
    // list.
    static QStringList accountIds(const ProgramFolders &folders)
    {
        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        return settings.childGroups();
    }

private slots:
    void setupTable_data()
    {
        QTest::addColumn<SetupCase>("c");
        QTest::newRow("account without folder") << SetupCase { .logLine = "Set up a new account without a folder.", .accountsAfter = 1 };
        QTest::newRow("app password from the environment")
            << SetupCase { .passwordFromEnvironment = true, .logLine = "setup from command line success.", .accountsAfter = 1 };
        QTest::newRow("existing account")
            << SetupCase { .local = LocalPath::Missing, .existingAccount = true, .exitCode = 1, .logLine = "already exists!", .accountsAfter = 1 };
        // The pre-made account's dav user is set to the answered id, so the program must detect
        // the duplicate by the id the server answers, not by the login.
        QTest::newRow("existing account under the answered id")
            << SetupCase { .existingAccount = true, .answeredUserId = QStringLiteral("alice-id"), .exitCode = 1, .logLine = "Account alice-id already exists!", .accountsAfter = 1 };
        QTest::newRow("non-empty local folder")
            << SetupCase { .local = LocalPath::NonEmpty, .exitCode = 1, .logLine = "already exists and is non-empty!" };
        QTest::newRow("hidden entries only")
            << SetupCase { .local = LocalPath::HiddenOnly, .logLine = "setup from command line success.", .accountsAfter = 1 };
        QTest::newRow("missing folder created")
            << SetupCase { .local = LocalPath::Missing, .logLine = "setup from command line success.", .accountsAfter = 1 };
        QTest::newRow("remote path Photos/")
            << SetupCase { .local = LocalPath::Empty, .remotePath = QStringLiteral("Photos/"), .logLine = "setup from command line success.", .accountsAfter = 1 };
        QTest::newRow("wrong password")
            << SetupCase { .local = LocalPath::Missing, .wrongPassword = true, .exitCode = 1, .logLine = "Could not fetch username." };
        QTest::newRow("unreachable server")
            << SetupCase { .local = LocalPath::Missing, .unreachableServer = true, .exitCode = 1, .logLine = "No server answered" };
        // The keychain is broken by pointing the D-Bus session address at a socket that does not
        // exist.
        QTest::newRow("keychain not writable")
            << SetupCase { .keychainBroken = true, .exitCode = 1, .logLine = "could not be stored in the keychain" };
        QTest::newRow("empty local path") << SetupCase { .local = LocalPath::EmptyText, .exitCode = 1, .logLine = "Local folder path is empty!" };
        QTest::newRow("relative local path")
            << SetupCase { .local = LocalPath::Relative, .exitCode = 1, .logLine = "is not an absolute path!" };
        QTest::newRow("root local path") << SetupCase { .local = LocalPath::Root, .exitCode = 1, .logLine = "is the root of the file system!" };
    }

    void setupTable()
    {
        QFETCH(SetupCase, c);
        // The tag makes the keyring name unique per row; when the call returns false, the row ends
        // without any checks.
        if (!TestUtils::runInKeyring(QByteArray("setupTable:" + QByteArray(QTest::currentDataTag())).constData())) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        if (!c.answeredUserId.isEmpty()) {
            QVERIFY(server.setAnsweredUserId(server.user(), c.answeredUserId));
        }
        ProgramFolders folders;
        QTemporaryDir place;
        // Only the unreachable case swaps in the dead port; all other cases use the test server's
        // URL.
        const QUrl url = c.unreachableServer ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(unusedPort())) : server.url();
        const QString password = c.wrongPassword ? QStringLiteral("not-the-password") : server.password();

        // The account is written into the same confdir the program gets: save stores it in the
        // settings file, and shutdown drops it from this process before the program starts.
        if (c.existingAccount) {
            QVERIFY(ConfigFile::setConfDir(folders.confDir()));
            const AccountPtr account = AccountManager::createAccount();
            account->setUrl(server.url());
            account->setCredentials(new WebFlowCredentials(server.user(), server.password()));
            account->setCredentialSetting(QStringLiteral("user"), server.user());
            account->setDavUser(c.answeredUserId.isEmpty() ? server.user() : c.answeredUserId);
            AccountManager::instance()->addAccount(account);
            AccountManager::instance()->save(false);
            AccountManager::instance()->shutdown();
        }

        // The space in the name exercises paths that need quoting; the folder lies inside the
        // temporary directory.
        QString localPath = place.filePath(QStringLiteral("Sync Folder"));
        switch (c.local) {
        case LocalPath::NotGiven:
        case LocalPath::Missing:
            break;
        case LocalPath::Empty:
            QVERIFY(QDir().mkpath(localPath));
            break;
        case LocalPath::HiddenOnly:
            QVERIFY(QDir().mkpath(localPath + QStringLiteral("/.hidden-folder")));
            QVERIFY(QFile(localPath + QStringLiteral("/.hidden-file")).open(QIODevice::WriteOnly));
            break;
        case LocalPath::NonEmpty:
            QVERIFY(QDir().mkpath(localPath));
            QVERIFY(QFile(localPath + QStringLiteral("/visible.txt")).open(QIODevice::WriteOnly));
            break;
        case LocalPath::EmptyText:
            localPath = QString();
            break;
        case LocalPath::Relative:
            localPath = QStringLiteral("Sync Folder");
            break;
        case LocalPath::Root:
            localPath = QStringLiteral("/");
            break;
        }

        QStringList arguments { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(),
            QStringLiteral("--logflush"), QStringLiteral("--serverurl"), url.toString(), QStringLiteral("--userid"), server.user() };
        // In the environment case no --apppassword is passed at all, so the program can only take
        // the password from TALLOWIN_APP_PASSWORD.
        if (!c.passwordFromEnvironment) {
            arguments << QStringLiteral("--apppassword") << password;
        }
        if (c.local != LocalPath::NotGiven) {
            arguments << QStringLiteral("--localdirpath") << localPath;
        }
        if (!c.remotePath.isEmpty()) {
            arguments << QStringLiteral("--remotedirpath") << c.remotePath;
        }

        QProcess program;
        auto environment = folders.environment();
        if (c.passwordFromEnvironment) {
            environment.insert(QStringLiteral("TALLOWIN_APP_PASSWORD"), password);
        }
        if (c.keychainBroken) {
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        }
        program.setProcessEnvironment(environment);
        // The working directory is the temporary place, so a relative "Sync Folder" would resolve
        // inside it if the program accepted it.
        program.setWorkingDirectory(place.path());
        program.start(AppTest::programPath(), arguments);
        QVERIFY(program.waitForFinished(TestUtils::scaledMs(90000)));
        const QByteArray logs = folders.allLogs();

        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // On failure the last 3000 bytes of the logs are printed as the message.
        QVERIFY2(logs.contains(c.logLine), logs.right(3000).constData());
        QCOMPARE(program.exitCode(), c.exitCode);
        // Holds for every case: the real password must never show up in any log.
        QVERIFY(!logs.contains(server.password().toUtf8()));

        const auto ids = accountIds(folders);
        QCOMPARE(ids.size(), c.accountsAfter);
        // True only when exactly one account remains and it was not pre-made. For "existing
        // account", accountsAfter is 1 but existingAccount is true, so the keychain entry under id
        // "0" must be empty.
        const bool newAccountSaved = c.accountsAfter == 1 && !c.existingAccount;
        QCOMPARE(keychainPassword(url, server.user(), QStringLiteral("0")), newAccountSaved ? server.password() : QString());

        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        if (newAccountSaved) {
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toUrl(), url);
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/webflow_user")).toString(), server.user());
        }
        // On success with a folder, the first folder's target path is "/", or "/Photos" for the
        // "Photos/" row: the trailing slash is dropped and a leading one added.
        if (c.exitCode == 0 && c.local != LocalPath::NotGiven) {
            QVERIFY(QFileInfo(localPath).isDir());
            QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/0/targetPath")).toString(),
                c.remotePath.isEmpty() ? QStringLiteral("/") : QStringLiteral("/Photos"));
        }
        // Covers the existing-account, wrong-password and unreachable rows: a failed set-up must
        // not leave the missing folder created.
        if (c.exitCode == 1 && c.local == LocalPath::Missing) {
            QVERIFY(!QFileInfo::exists(localPath));
        }
    }

    // A folder refused only when it is added, after the account was registered and its
    // credentials stored: an old journal that cannot be removed (here a folder of its name,
    // which the check for journals in the chosen folder does not count). The set-up fails
    // without waiting for an answer nobody can give at a command line, the account and the
    // keychain entry go again, and the app password the user handed in is not revoked.
    void refusedFolderLeavesNothing()
    {
        if (!TestUtils::runInKeyring("refusedFolderLeavesNothing")) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        ProgramFolders folders;
        QTemporaryDir place;
        const QString localPath = place.filePath(QStringLiteral("folder"));
        // The journal name is computed with the same function the program uses for this path, URL,
        // remote root and user.
        const QString journal = SyncJournalDb::makeDbName(localPath, server.url(), QStringLiteral("/"), server.user());
        // A directory with the journal's name, holding a subdirectory, so it cannot be removed
        // like a journal file.
        QVERIFY(QDir().mkpath(localPath + QLatin1Char('/') + journal + QStringLiteral("/held")));
        const auto result = AppTest::runProgram(folders,
            { QStringLiteral("--confdir"), folders.confDir(), QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush"),
                QStringLiteral("--serverurl"), server.url().toString(), QStringLiteral("--userid"), server.user(),
                QStringLiteral("--apppassword"), server.password(), QStringLiteral("--localdirpath"), localPath },
            90000);
        const QByteArray logs = folders.allLogs();
        QVERIFY2(result.finished, logs.right(3000).constData());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(logs.contains("setup from command line failed, due to folder creation failure."), logs.right(3000).constData());
        QVERIFY(accountIds(folders).isEmpty());
        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        // On failure, all keys are listed; no key containing "Folders" may remain anywhere in the
        // file.
        QVERIFY2(settings.allKeys().filter(QStringLiteral("Folders")).isEmpty(), qPrintable(settings.allKeys().join(QLatin1Char(' '))));
        QCOMPARE(keychainPassword(server.url(), server.user(), QStringLiteral("0")), QString());
        // Revocations with other credentials are allowed, and so is having none; only the user's
        // own app password must never be revoked.
        const auto revocations = server.recordedRequestsTo("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword"));
        for (const auto &revocation : revocations) {
            QVERIFY(revocation.header("Authorization") != server.authorizationHeader());
        }
        QVERIFY(!logs.contains(server.password().toUtf8()));
        // What the user had in the folder is left alone.
        QVERIFY(QFileInfo(localPath + QLatin1Char('/') + journal + QStringLiteral("/held")).isDir());
    }
};

// Creates the application object the test needs and runs every private slot in order.
QTEST_MAIN(TestAccountSetup)
#include "test_accountsetup.moc"
