/*
 * Runs the chunked keychain jobs and ConfigFile's proxy-password handling against a real secret
 * service. Each test slot first calls runInKeyring. In the parent process, that call relaunches
 * this same binary for just that one test under dbus-run-session and keyringWrapper, with a
 * throwaway HOME and XDG folders, and then turns the child's exit into a pass, skip or failure.
 * The test body runs only where TestUtils::inChildProcess() is true. In the child, initTestCase
 * first points the config folder and the system-wide config file format at the temporary home, so
 * the proxy test writes only there.
 */
#include "childprocess.h"
#include "configfile.h"
#include "creds/keychainchunk.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Runs one test function of this binary inside a private D-Bus session with an unlocked
// gnome-keyring, so nothing reaches the user's real keychain. Exit code 77 means the
// keyring could not be started.
const char keyringWrapper[] = R"sh(
set -u
if ! printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >"$TWC_KEYRING_LOG" 2>&1; then
    echo "gnome-keyring-daemon --unlock failed:"; cat "$TWC_KEYRING_LOG"; exit 77
fi
exec "$0" "$@"
)sh";

// Tests open this path directly with QSettings to plant or inspect raw entries behind ConfigFile's
// back.
QString userFile()
{
    return ConfigFile().configFile();
}

} // namespace

// Every slot that needs the keychain returns early in the parent when runInKeyring gives false,
// and continues only in the child.
class TestKeychain : public QObject
{
    Q_OBJECT

    // Returns false after QSKIP/QFAIL when not in the child; true when the caller is the child.
    bool runInKeyring(const char *function)
    {
        // In the child the body must run here; spawning again would recurse.
        if (TestUtils::inChildProcess()) {
            return true;
        }
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // Without these tools the function returns with only a warning, so the test ends without
        // any QSKIP or QFAIL.
        if (dbus.isEmpty() || keyring.isEmpty()) {
            qWarning("keyring test skipped: dbus-run-session or gnome-keyring-daemon not installed");
            return false;
        }
        // The folder is removed when this function returns, which is only after the blocking wait
        // below has ended.
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("runtime"));
        // The runtime folder is made owner-only, as the XDG base directory rules require of
        // XDG_RUNTIME_DIR.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        auto env = QProcessEnvironment::systemEnvironment();
        // Dropping the inherited bus address keeps the child away from the user's own session bus;
        // dbus-run-session then provides a fresh one.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
        // HOME and the XDG folders are redirected so the keyring's files and the config files are
        // created inside the temporary folder.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // The wrapper script writes the daemon's output here and prints it when unlocking fails.
        env.insert(QStringLiteral("TWC_KEYRING_LOG"), home.filePath(QStringLiteral("keyring.log")));
        // initTestCase in the child builds its config paths from this variable.
        env.insert(QStringLiteral("TWC_TEST_HOME"), home.path());

        QProcess p;
        p.setProcessEnvironment(env);
        // Merging the channels lets one readAll collect everything for the skip or failure
        // message.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // With sh -c, the argument after the script becomes $0 and the rest becomes $@. The exec
        // line therefore runs this binary again with only the function name, and QTest then runs
        // just that test.
        p.start(dbus, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(keyringWrapper),
                          QCoreApplication::applicationFilePath(), QString::fromLatin1(function) });
        // The child is killed and reaped before failing, so no process outlives the test after the
        // two-minute limit.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            QTest::qFail("keyring child did not finish", __FILE__, __LINE__);
            return false;
        }
        const QByteArray output = p.readAll();
        // Exit code 77 comes only from the wrapper when gnome-keyring-daemon cannot unlock; the
        // test is then skipped with the daemon's log.
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 77) {
            QTest::qSkip(qPrintable(QStringLiteral("keyring could not be started: ") + QString::fromLocal8Bit(output)), __FILE__, __LINE__);
            return false;
        }
        // A crash or nonzero exit reports the child's output. A passing child also leads to false,
        // so the parent never runs the body itself.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            QTest::qFail(output.constData(), __FILE__, __LINE__);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // Only the child touches ConfigFile, so only the child needs redirected config paths.
        if (TestUtils::inChildProcess()) {
            const QString home = qEnvironmentVariable("TWC_TEST_HOME");
            QVERIFY(ConfigFile::setConfDir(home + QStringLiteral("/conf")));
            // The %1 placeholders are filled later with arg(), as the proxy test does to reach the
            // system file.
            ConfigFile::setSystemConfigFileFormat(home + QStringLiteral("/etc/%1/%1.conf"));
        }
    }

    void testJobsAgainstKeyring()
    {
        if (!runInKeyring("testJobsAgainstKeyring")) {
            return;
        }
        const QString key = QStringLiteral("test-entry");
        auto *write = new KeychainChunk::WriteJob(key, QByteArrayLiteral("s3cr\xc3\xa9t"));
        // The QPointer turns null once the job is destroyed, which shows when the job frees
        // itself.
        QPointer<KeychainChunk::WriteJob> guard(write);
        QVERIFY2(write->exec(), qPrintable(write->errorString()));
        // The job frees itself by deferred deletion. It is still alive right after exec and gone
        // once the posted DeferredDelete events are delivered.
        QVERIFY(guard); // alive until the event loop runs again
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);

        auto *read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        // The bytes written come back as text equal to their UTF-8 decoding.
        QCOMPARE(read->textData(), QString::fromUtf8("s3cr\xc3\xa9t"));

        auto *remove = new KeychainChunk::DeleteJob(key);
        QVERIFY(remove->exec());

        // Messages of this category are collected from here on, so the test can check that
        // expected outcomes produce no warnings.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.keychainchunk"));
        auto *missing = new KeychainChunk::ReadJob(key);
        // A missing entry is an ordinary EntryNotFound failure with empty data and no warning in
        // the log.
        QVERIFY(!missing->exec());
        QCOMPARE(missing->error(), QKeychain::EntryNotFound);
        QVERIFY(missing->textData().isEmpty());
        QCOMPARE(log.count(QStringLiteral("ReadPasswordJob failed with")), 0);
        // The secret service answers a delete of a missing entry with success; either way
        // nothing is warned about.
        auto *removeMissing = new KeychainChunk::DeleteJob(key);
        // The return value is left unchecked here; only the absence of a warning matters.
        removeMissing->exec();
        QCOMPARE(log.count(QStringLiteral("DeletePasswordJob failed with")), 0);

        // An empty value is not written at all and finishes at once without error.
        auto *empty = new KeychainChunk::WriteJob(key, QByteArray());
        // The spy shows that finished is still emitted exactly once, during exec, even though
        // nothing is stored.
        QSignalSpy finished(empty, &KeychainChunk::WriteJob::finished);
        QVERIFY(empty->exec());
        QCOMPARE(finished.size(), 1);
    }

    void testProxyPasswordMovesToKeychain()
    {
        if (!runInKeyring("testProxyPasswordMovesToKeychain")) {
            return;
        }
        ConfigFile cfg;
        const QString password = QString::fromUtf8("p\xc3\xa4ss word");
        {
            QSettings s(userFile(), QSettings::IniFormat);
            // This plants an entry in the plain-file format, base64 of the UTF-8 bytes, that the
            // first read must migrate.
            s.setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        }
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            // The first read returns the file's password and moves it into the keychain, logging
            // the migration once.
            QCOMPARE(cfg.proxyPassword(), password);
            QCOMPARE(log.count(QStringLiteral("Migrated proxy password to keychain")), 1);
        }
        // After migration the plain entry is gone from the user file.
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        // Read back from the keychain, by the settings file and by a job of its own.
        QCOMPARE(cfg.proxyPassword(), password);
        // The entry lives under the key ConfigFile exposes, so a bare ReadJob can find it.
        auto *read = new KeychainChunk::ReadJob(ConfigFile::keychainProxyPasswordKey());
        QVERIFY(read->exec());
        QCOMPARE(read->textData(), password);

        // A new password goes to the keychain only.
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("me"), QStringLiteral("n3w-secret"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("n3w-secret"));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("me"));
        // The password must appear neither in plain form nor in base64 form in the settings file.
        const QByteArray fileContent = TestUtils::readFile(userFile());
        QVERIFY(!fileContent.contains("n3w-secret"));
        QVERIFY(!fileContent.contains(QByteArray("n3w-secret").toBase64()));

        // An empty password removes the keychain entry.
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QCOMPARE(cfg.proxyPassword(), QString());
        auto *gone = new KeychainChunk::ReadJob(ConfigFile::keychainProxyPasswordKey());
        QVERIFY(!gone->exec());
        // The keychain reports the entry as missing rather than as an empty value.
        QCOMPARE(gone->error(), QKeychain::EntryNotFound);

        // A legacy password present only in the system-wide file is handed on each time.
        {
            // The system-wide file name comes from the format set in initTestCase, with the
            // application name filled in.
            const QString systemFile = ConfigFile::systemConfigFileFormat().arg(QStringLiteral("Ostriva Fenwyke Next"));
            QSettings s(systemFile, QSettings::IniFormat);
            s.setValue(QStringLiteral("Proxy/pass"), QByteArray("from-system").toBase64());
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("from-system"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("from-system"));
        // Two reads give two migration messages, because the entry stays in the system file and is
        // found again on every read.
        QCOMPARE(log.count(QStringLiteral("Migrated proxy password to keychain")), 2);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, which the keychain jobs' event handling relies
// on.
QTEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
