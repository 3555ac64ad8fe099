/*
 * Runs keychain jobs against a real keyring, and the keyring tests return early wherever
 * TestUtils::runInKeyring returns false. The first test covers KeychainChunk write, read and
 * delete round trips, the warnings they log, and the early finish of an empty write. The second
 * covers plain QKeychain jobs whose parent object is deleted while they are still pending. The
 * third covers ConfigFile moving a base64 proxy password out of the settings file and into the
 * keychain. When run in the child process, initTestCase first points configuration at the
 * keyring's home folder, so the settings file the tests touch lies there.
 */
#include "childprocess.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/keychainchunk.h"
#include "creds/keychainseam.h"
#include "keyring.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "testfiles.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

QString userFile()
{
    // The user settings file as ConfigFile resolves it; the tests write and inspect legacy values
    // in it directly with QSettings.
    return ConfigFile().configFile();
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Only the child process redirects configuration into the keyring home; if that fails, the
        // whole test case fails before any test runs.
        if (TestUtils::inChildProcess()) {
            const QString home = TestUtils::keyringHome();
            QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
        }
    }

    void testJobsAgainstKeyring()
    {
        // A false return ends the test here without a failure.
        if (!TestUtils::runInKeyring("testJobsAgainstKeyring")) {
            return;
        }
        const QString key = QStringLiteral("test-entry");
        // The value carries a multibyte UTF-8 sequence, so the comparison with fromUtf8 below
        // checks that textData decodes UTF-8.
        auto *write = new KeychainChunk::WriteJob(key, QByteArrayLiteral("s3cr\xc3\xa9t"));
        QPointer<KeychainChunk::WriteJob> guard(write);
        QVERIFY2(write->exec(), qPrintable(write->errorString()));
        QVERIFY(guard); // alive until the event loop runs again
        // Delivering the pending DeferredDelete events destroys the job, which shows that exec
        // scheduled its deletion with deleteLater instead of deleting it at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);

        auto *read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        QCOMPARE(read->textData(), QString::fromUtf8("s3cr\xc3\xa9t"));

        auto *remove = new KeychainChunk::DeleteJob(key);
        QVERIFY(remove->exec());

        // The capture starts after the successful delete, so only warnings about the missing entry
        // are counted.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.credentials.keychainchunk"));
        auto *missing = new KeychainChunk::ReadJob(key);
        QVERIFY(!missing->exec());
        QCOMPARE(missing->error(), QKeychain::EntryNotFound);
        QVERIFY(missing->textData().isEmpty());
        QCOMPARE(log.count(QStringLiteral("ReadPasswordJob failed with")), 0);
        // The secret service answers a delete of a missing entry with success; either way
        // nothing is warned about.
        auto *removeMissing = new KeychainChunk::DeleteJob(key);
        removeMissing->exec();
        QCOMPARE(log.count(QStringLiteral("DeletePasswordJob failed with")), 0);

        // An empty value is not written at all and finishes at once without error.
        auto *empty = new KeychainChunk::WriteJob(key, QByteArray());
        // The spy is attached before exec, so it catches the finished signal that an empty write
        // emits at once; the count of 1 shows that it fires exactly once.
        QSignalSpy finished(empty, &KeychainChunk::WriteJob::finished);
        QVERIFY(empty->exec());
        QCOMPARE(finished.size(), 1);
    }

    // The owner of a job may go while the keyring still works on it (credentials of an
    // account removed right after they asked to delete their entries): the job stays until
    // the keyring answered, takes the answer and then goes by itself.
    void testJobOutlivesItsOwner()
    {
        if (!TestUtils::runInKeyring("testJobOutlivesItsOwner")) {
            return;
        }
        const QString key = QStringLiteral("test-owner-gone");
        const QString service = Theme::instance()->appName();
        // Starts the job through the seam and deletes its parent straight away. The job must
        // survive that deletion, report a single NoError and then delete itself.
        const auto runWithoutOwner = [this](QKeychain::Job *job, QObject *owner) {
            QPointer<QKeychain::Job> guard(job);
            QList<QKeychain::Error> errors;
            connect(job, &QKeychain::Job::finished, this, [&errors](QKeychain::Job *done) { errors.append(done->error()); });
            KeychainSeam::start(job);
            delete owner;
            QVERIFY(guard);
            TWC_TRY_COMPARE(errors, QList<QKeychain::Error> { QKeychain::NoError });
            QTRY_VERIFY(!guard);
        };

        auto *owner = new QObject;
        // Parented to owner, so the test shows that the started job survives the deletion of its
        // parent.
        auto *write = new QKeychain::WritePasswordJob(service, owner);
        write->setKey(key);
        write->setTextData(QStringLiteral("kept"));
        runWithoutOwner(write, owner);
        // A failed QVERIFY inside the lambda only returns from the lambda, so the test checks the
        // failure flag itself before going on.
        QVERIFY(!QTest::currentTestFailed());
        auto *read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        QCOMPARE(read->textData(), QStringLiteral("kept"));

        owner = new QObject;
        auto *remove = new QKeychain::DeletePasswordJob(service, owner);
        remove->setKey(key);
        runWithoutOwner(remove, owner);
        QVERIFY(!QTest::currentTestFailed());
        auto *missing = new KeychainChunk::ReadJob(key);
        QVERIFY(!missing->exec());
        QCOMPARE(missing->error(), QKeychain::EntryNotFound);
    }

    void testProxyPasswordMovesToKeychain()
    {
        if (!TestUtils::runInKeyring("testProxyPasswordMovesToKeychain")) {
            return;
        }
        ConfigFile cfg;
        const QString password = QString::fromUtf8("p\xc3\xa4ss word");
        {
            // The legacy form is the base64 of the UTF-8 password under Proxy/pass; closing the
            // scope destroys the QSettings and so writes the value to disk before ConfigFile reads
            // it.
            QSettings s(userFile(), QSettings::IniFormat);
            s.setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        }
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
            // The first read finds the legacy value, returns it decoded and logs exactly one
            // migration.
            QCOMPARE(cfg.proxyPassword(), password);
            QCOMPARE(log.count(QStringLiteral("Migrated proxy password to keychain")), 1);
        }
        // After the migration the settings file no longer holds the key.
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        // Read back from the keychain, by the settings file and by a job of its own.
        QCOMPARE(cfg.proxyPassword(), password);
        auto *read = new KeychainChunk::ReadJob(ConfigFile::keychainProxyPasswordKey());
        QVERIFY(read->exec());
        QCOMPARE(read->textData(), password);

        // A new password goes to the keychain only.
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("me"), QStringLiteral("n3w-secret"));
        // A password given to setProxyType lands in the keychain only; the file is searched below
        // for both its plain and its base64 form.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("n3w-secret"));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("me"));
        const QByteArray fileContent = TestUtils::readFile(userFile());
        QVERIFY(!fileContent.contains("n3w-secret"));
        QVERIFY(!fileContent.contains(QByteArray("n3w-secret").toBase64()));

        // An empty password removes the keychain entry.
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        // An empty password removes the entry, so a later read ends with EntryNotFound.
        QCOMPARE(cfg.proxyPassword(), QString());
        auto *gone = new KeychainChunk::ReadJob(ConfigFile::keychainProxyPasswordKey());
        QVERIFY(!gone->exec());
        QCOMPARE(gone->error(), QKeychain::EntryNotFound);

        // A legacy password present only in the system-wide file is handed on each time.
        {
            const QString systemFile = ConfigFile::systemConfigFileFormat().arg(QStringLiteral("Ostriva Fenwyke Next"));
            QSettings s(systemFile, QSettings::IniFormat);
            s.setValue(QStringLiteral("Proxy/pass"), QByteArray("from-system").toBase64());
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("from-system"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("from-system"));
        // Two reads log two migrations because the system file keeps its value, so each read finds
        // it and migrates it anew.
        QCOMPARE(log.count(QStringLiteral("Migrated proxy password to keychain")), 2);
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
