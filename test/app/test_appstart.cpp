#include "config/configfile.h"
#include "waiting.h"
#include "config/theme.h"
#include "keyring.h"
#include "programrun.h"
#include "savedaccount.h"
#include "testserver.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSettings>
#include <QTest>

#include "creds/keychainchunk.h"

using namespace TWC;
using AppTest::ProgramFolders;

// The whole program, headless, against the test server.
class TestAppStart : public QObject
{
    Q_OBJECT

private slots:
    // Without an account: the start reaches the event loop, resets the proxy and notes the
    // running version in the settings, asks for an account, and ends on a second instance's
    // "--quit" with 0; no bundled resource is missing.
    void headlessStartWithoutAccount()
    {
        ProgramFolders folders;
        QProcess primary;
        AppTest::startProgram(primary, folders, AppTest::folderArguments(folders));
        QTRY_VERIFY_WITH_TIMEOUT(folders.allLogs().contains("No account is set up"), TestUtils::scaledMs(60000));

        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));
        // Every font and icon the start loads is built in: none is reported missing.
        const QByteArray output = primary.readAllStandardError() + folders.allLogs();
        QVERIFY2(!output.contains("Failed to register bundled font"), output.constData());
        QVERIFY2(!output.contains("Cannot open file"), output.constData());

        QVERIFY(ConfigFile::setConfDir(folders.confDir()));
        QCOMPARE(ConfigFile().clientVersionString(), Theme::instance()->version());
        QCOMPARE(ConfigFile().proxyType(), int(QNetworkProxy::NoProxy));
    }

    // A configuration folder that holds one account: the program restores it from the
    // settings file and the keychain, connects, and a second instance's "--quit" ends it with
    // the credentials still saved.
    void accountConnectsAndQuitSaves()
    {
        if (!TestUtils::runInKeyring("accountConnectsAndQuitSaves")) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        ProgramFolders folders;
        const AccountPtr account = AppTest::saveServerAccount(folders, server);
        QVERIFY(account);
        const QString keychainKey = AbstractCredentials::keychainKey(account->url().toString(), server.user(), account->id());

        QProcess primary;
        AppTest::startProgram(primary, folders, AppTest::folderArguments(folders));
        QTRY_VERIFY2_WITH_TIMEOUT(folders.allLogs().contains("is now \"Connected\""), folders.allLogs().right(6000).constData(), TestUtils::scaledMs(60000));

        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));

        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/%1/url").arg(account->id())).toUrl(), server.url());
        QCOMPARE(settings.value(QStringLiteral("Accounts/%1/webflow_user").arg(account->id())).toString(), server.user());
        KeychainChunk::ReadJob read(keychainKey);
        QVERIFY(read.exec());
        QCOMPARE(read.textData(), server.password());
        QVERIFY(!folders.allLogs().contains(server.password().toUtf8()));
    }

    // The configuration folder an older build kept below the generic location is taken over
    // before anything writes a settings file, and a link is left in its place; the second
    // start finds its settings and moves nothing.
    void takesOverOldConfigurationFolder()
    {
        ProgramFolders folders;
        const QString oldFolder = folders.path(QStringLiteral("config/ostriva-fenwyke-next"));
        const QString configFolder = folders.path(QStringLiteral("config/") + Theme::instance()->appNameGUI());
        QVERIFY(QDir().mkpath(oldFolder));
        {
            QFile old(oldFolder + QStringLiteral("/ostriva-fenwyke-next.cfg"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray("[General]\nclientVersion=" + Theme::instance()->version().toUtf8() + "\nmarker=kept\n"));
        }
        for (int start = 1; start <= 2; ++start) {
            QProcess primary;
            auto environment = folders.environment();
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantory.gui.application.debug=true"));
            primary.setProcessEnvironment(environment);
            primary.start(AppTest::programPath(),
                { QStringLiteral("--logdir"), folders.logDir(), QStringLiteral("--logflush") });
            QTRY_VERIFY_WITH_TIMEOUT(folders.allLogs().count("No account is set up") >= start, TestUtils::scaledMs(60000));
            const auto quit = AppTest::runProgram(folders, { QStringLiteral("--quit") });
            QVERIFY(quit.finished);
            QVERIFY(primary.waitForFinished(TestUtils::scaledMs(60000)));
            QCOMPARE(primary.exitCode(), 0);
            QCOMPARE(primary.readAllStandardError().contains("Migrating old config from"), start == 1);

            QVERIFY(QFileInfo(oldFolder).isSymLink());
            QCOMPARE(QFileInfo(oldFolder).canonicalFilePath(), QFileInfo(configFolder).canonicalFilePath());
            QSettings settings(configFolder + QStringLiteral("/ostriva-fenwyke-next.cfg"), QSettings::IniFormat);
            QCOMPARE(settings.value(QStringLiteral("marker")).toString(), QStringLiteral("kept"));
        }
    }

    // Settings of a newer version that this one would have to delete, with the backup
    // warning asked for: nobody can answer it headless, so the program backs the file up and
    // quits by itself, the settings left as they were.
    void headlessDowngradeWarningQuits()
    {
        ProgramFolders folders;
        {
            QFile settings(folders.settingsFile());
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[General]\nclientVersion=40.0.0\nclientPreviousVersion=40.0.0\nshowConfigBackupWarning=true\n"
                           "\n[Accounts]\nversion=14\n0\\url=https://cloud.example.org\n");
        }
        const auto run = AppTest::runProgram(folders, AppTest::folderArguments(folders));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(folders.allLogs().contains("nobody can answer on this platform, quitting"));
        QSettings settings(folders.settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 14);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://cloud.example.org"));
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), QStringLiteral("40.0.0"));
        QCOMPARE(QDir(folders.confDir()).entryList({ QStringLiteral("ostriva-fenwyke-next.cfg.backup_*_40.0.0") }, QDir::Files).size(), 1);
    }
};

QTEST_MAIN(TestAppStart)
#include "test_appstart.moc"
