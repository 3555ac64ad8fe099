// An end-to-end encrypted folder through the program's own account and folder machinery, on
// the loopback test server and a real keychain: keys set up, files synced encrypted, the
// managers torn down and restored from the settings file and the keychain, and the account's
// removal taking its keys along.

#include "folderfixture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/webflowcredentials.h"
#include "encryption/clientsideencryption.h"
#include "encryption/foldermetadata.h"
#include "encryptedfolders.h"
#include "keyring.h"
#include "propagation/encryptfolderjob.h"

#include <qt6keychain/keychain.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using FolderFixture::filesBelow;

namespace {

const QString secret = QStringLiteral("Secret");

bool keychainHolds(const AccountPtr &account, const char *suffix)
{
    return TestUtils::readAccountKeychainEntry(account, account->davUser(), suffix).has_value();
}

bool keychainHoldsAnyKey(const AccountPtr &account)
{
    return keychainHolds(account, "_e2e-certificate") || keychainHolds(account, "_e2e-private") || keychainHolds(account, "_e2e-mnemonic");
}

// Written a minute ago: a file younger than the upload age would wait for a later run, and
// the test's runs follow each other at once.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    QVERIFY(file.flush()); // else closing writes the bytes, and the time, afterwards
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
}

// One run of `folder`, started now; true when it ended cleanly. It looks at every local file:
// the watcher's news of what the test just wrote may arrive after the run began.
bool runOnce(Folder *folder, const QSignalSpy &finished)
{
    const auto before = finished.size();
    folder->slotDevaZuruFullLocalDiscovery();
    folder->startSync();
    if (!QTest::qWaitFor([&] { return finished.size() > before && !folder->isSyncRunning(); }, TestUtils::scaledMs(60000))) {
        qWarning("the run did not end in time");
        return false;
    }
    // Says how a run that is not a success ended, for the failure to show it.
    const auto result = finished.last().at(0).value<SyncResult>();
    if (result.status() != SyncResult::Success) {
        qWarning() << "the run ended as" << result.status() << "after" << finished.size() - before << "run(s):"
                   << result.errorStrings();
    }
    return result.status() == SyncResult::Success;
}

// The top folder's stored metadata rewritten by `account` (its keys sign it), after `change`.
bool storeRewritten(TestUtils::TestServer &server, const AccountPtr &account, const std::function<bool(FolderMetadata &)> &change)
{
    const auto stored = server.e2eFolder(secret);
    if (!stored.ok || !stored.hasMetadata) {
        return false;
    }
    const RootEncryptedFolderInfo info(QStringLiteral("/"), {}, {}, {}, 0);
    FolderMetadata metadata(account, QStringLiteral("/"), TestUtils::EncryptedFolders::envelope(QJsonDocument::fromJson(stored.metadata).object()),
        info, stored.signature, FolderMetadata::FolderType::Root);
    QSignalSpy setup(&metadata, &FolderMetadata::setupComplete);
    if ((setup.isEmpty() && !setup.wait(TestUtils::scaledMs(20000))) || !metadata.isValid() || !change(metadata)) {
        return false;
    }
    const auto encrypted = metadata.encryptedMetadata();
    return !encrypted.isEmpty()
        && server.setE2eFolder(secret,
            { { QStringLiteral("metadata"), QString::fromUtf8(encrypted) },
                { QStringLiteral("signature"), QString::fromLatin1(metadata.metadataSignature()) } });
}

// The clear names the stored metadata of the top encrypted folder lists, read by `account`.
QStringList listedNames(TestUtils::TestServer &server, const AccountPtr &account)
{
    const auto stored = server.e2eFolder(secret);
    if (!stored.ok || !stored.hasMetadata) {
        return { QStringLiteral("<no metadata>") };
    }
    const RootEncryptedFolderInfo info(QStringLiteral("/"), {}, {}, {}, 0);
    FolderMetadata metadata(account, QStringLiteral("/"), TestUtils::EncryptedFolders::envelope(QJsonDocument::fromJson(stored.metadata).object()),
        info, stored.signature, FolderMetadata::FolderType::Root);
    QSignalSpy setup(&metadata, &FolderMetadata::setupComplete);
    if (setup.isEmpty() && !setup.wait(TestUtils::scaledMs(20000))) {
        return { QStringLiteral("<not set up>") };
    }
    if (!metadata.isValid()) {
        return { QStringLiteral("<invalid>") };
    }
    QStringList names;
    for (const auto &file : metadata.files()) {
        names.append(file.originalFilename);
    }
    names.sort();
    return names;
}

bool syncedCleanly(const QSignalSpy &finished, Folder *folder, qsizetype before)
{
    return finished.size() > before && finished.last().at(0).value<SyncResult>().status() == SyncResult::Success && !folder->isSyncRunning();
}

} // namespace

class TestEncryptedFolderRun : public QObject
{
    Q_OBJECT

private slots:
    void testEncryptedFolderAcrossRestart()
    {
        if (!TestUtils::runInKeyring("testEncryptedFolderAcrossRestart")) {
            return;
        }
        FolderFixture::Fixture f({ QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(f.isValid());
        auto &server = *f.server;
        const auto caAnswer = server.request("GET", "/control/e2e/ca", {}, { { "X-Control-Token", server.controlToken() } });
        const QSslCertificate serverCertificate(
            QJsonDocument::fromJson(caAnswer.body).object().value(QStringLiteral("certificate")).toString().toLatin1());
        QVERIFY(!serverCertificate.isNull());

        // The keys as the account page sets them up, and the app password as the login leaves it.
        auto account = AccountFixture::makeAccount(server);
        {
            const auto first = AccountFixture::makeAccount(server);
            first->setCapabilities(server.capabilities().toVariantMap());
            first->setE2eEncryptionKeysGenerationAllowed(true);
            QSignalSpy initialized(first->e2e(), &ClientSideEncryption::initializationFinished);
            first->e2e()->initialize(nullptr);
            QVERIFY(initialized.wait(TestUtils::scaledMs(60000)));
            QVERIFY(first->e2e()->isInitialized());
            QTRY_VERIFY_WITH_TIMEOUT(keychainHolds(first, "_e2e-certificate") && keychainHolds(first, "_e2e-private"), TestUtils::scaledMs(20000));
        }
        auto *credentials = new WebFlowCredentials(server.user(), server.password());
        account->setCredentials(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(TestUtils::scaledMs(30000)));

        const QString local = f.home() + QStringLiteral("/synced");
        QVERIFY(QDir().mkpath(local + QLatin1Char('/') + secret));
        QVERIFY(server.makeDir(server.user(), secret));
        {
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            settings->setValue(QStringLiteral("1/Folders/synced/localPath"), local);
            settings->setValue(QStringLiteral("1/Folders/synced/targetPath"), QStringLiteral("/"));
        }
        auto *manager = AccountManager::instance();
        auto *state = manager->addAccount(account);
        manager->save();
        connect(state, &AccountState::stateChanged, f.folderMan.get(), &FolderMan::slotAccountStateChanged);
        QCOMPARE(f.folderMan->setupFolders(), 1);
        auto *folder = f.folderMan->folder(QStringLiteral("synced"));
        QVERIFY(folder);
        TWC_TRY_VERIFY(state->isConnected());
        QVERIFY(account->e2e()->isInitialized());
        QSignalSpy finished(folder, &Folder::syncFinished);
        QTRY_VERIFY_WITH_TIMEOUT(syncedCleanly(finished, folder, 0), TestUtils::scaledMs(60000));

        // The folder made encrypted as the folder's menu does it, between runs.
        f.folderMan->setSyncEnabled(false);
        {
            EncryptFolderJob job(account, &folder->journalDb(), secret, secret, QStringLiteral("/"), server.e2eFolder(secret).fileId);
            QSignalSpy done(&job, &EncryptFolderJob::finished);
            job.start();
            QVERIFY(done.wait(TestUtils::scaledMs(30000)));
            QCOMPARE(done.first().first().toInt(), int(EncryptFolderJob::Success));
        }
        QVERIFY(server.e2eFolder(secret).listedEncrypted);

        // Added, synced, changed, synced.
        writeFile(local + QStringLiteral("/Secret/notes.txt"), "first words");
        f.folderMan->setSyncEnabled(true);
        QVERIFY(runOnce(folder, finished));
        writeFile(local + QStringLiteral("/Secret/notes.txt"), "second, longer words");
        QVERIFY(runOnce(folder, finished));
        QCOMPARE(listedNames(server, account), QStringList { QStringLiteral("notes.txt") });
        const auto onServer = filesBelow(server.userDir() + QLatin1Char('/') + secret);
        QCOMPARE(onServer.size(), 1);
        QVERIFY(onServer.firstKey() != QLatin1String("notes.txt"));
        QVERIFY(!onServer.first().contains("words"));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Secret/notes.txt"), &record) && record.isValid());
        QVERIFY(record.isE2eEncrypted());
        QCOMPARE(record._e2eMangledName, (secret + QLatin1Char('/') + onServer.firstKey()).toUtf8());

        // A restart: both managers gone, then restored from the settings file and the keychain.
        f.folderMan->unloadAndDeleteAllFolders();
        manager->save();
        manager->shutdown();
        f.folderMan.reset(); // one folder manager at a time, as in the program
        f.folderMan = std::make_unique<FolderMan>();
        account.reset();
        QCOMPARE(manager->restore(), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager->accounts().size(), 1);
        state = manager->accounts().first().data();
        account = state->account();
        connect(state, &AccountState::stateChanged, f.folderMan.get(), &FolderMan::slotAccountStateChanged);
        QCOMPARE(f.folderMan->setupFolders(), 1);
        folder = f.folderMan->folder(QStringLiteral("synced"));
        QVERIFY(folder);
        QSignalSpy restartedRuns(folder, &Folder::syncFinished);
        state->checkConnectivity();
        TWC_TRY_VERIFY(state->isConnected());
        QVERIFY(account->e2e()->isInitialized());
        QVERIFY(account->e2e()->isSignedByServer(serverCertificate));
        QTRY_VERIFY_WITH_TIMEOUT(syncedCleanly(restartedRuns, folder, 0), TestUtils::scaledMs(60000));

        // A second user of the folder signs its metadata last: alice adds bob, bob rewrites it.
        // His certificate is trusted only through the server's key, so the restarted account
        // must have fetched that key again to read the folder.
        const auto bobAnswer = server.request("POST", "/control/e2e/identity", R"({"user":"bob"})",
            { { "X-Control-Token", server.controlToken() }, { "Content-Type", "application/json" } });
        QCOMPARE(bobAnswer.status, 200);
        const auto bobKeys = QJsonDocument::fromJson(bobAnswer.body).object();
        const QSslCertificate bobCertificate(bobKeys.value(QStringLiteral("certificate")).toString().toLatin1());
        QVERIFY(storeRewritten(server, account, [&](FolderMetadata &metadata) {
            return metadata.addUser(QStringLiteral("bob"), bobCertificate, FolderMetadata::CertificateType::SoftwareVantoryCertificate);
        }));
        auto bob = Account::create();
        bob->setDavUser(QStringLiteral("bob"));
        bob->setCapabilities(server.capabilities().toVariantMap());
        bob->e2e()->setEncryptionCertificate({ CertificateInformation::CertificateType::SoftwareVantoryCertificate,
            bobKeys.value(QStringLiteral("privateKey")).toString().toLatin1(), QSslCertificate(bobCertificate) });
        QMetaObject::invokeMethod(bob->e2e(), "setMnemonic", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident")));
        bob->e2e()->setServerPublicKey(serverCertificate.publicKey().toPem());
        QVERIFY(bob->e2e()->isInitialized());
        QVERIFY(storeRewritten(server, bob, [](FolderMetadata &) { return true; }));
        QCOMPARE(listedNames(server, bob), QStringList { QStringLiteral("notes.txt") });

        // Files both ways after the restart: a new one and a change, then a fresh copy of the
        // folder sees the same clear tree.
        writeFile(local + QStringLiteral("/Secret/later.txt"), "after the restart");
        writeFile(local + QStringLiteral("/Secret/notes.txt"), "third words");
        QVERIFY(runOnce(folder, restartedRuns));
        QCOMPARE(listedNames(server, account), (QStringList { QStringLiteral("later.txt"), QStringLiteral("notes.txt") }));
        QCOMPARE(filesBelow(server.userDir() + QLatin1Char('/') + secret).size(), 2);
        const QMap<QString, QByteArray> expected { { QStringLiteral("Secret/later.txt"), "after the restart" },
            { QStringLiteral("Secret/notes.txt"), "third words" } };
        QCOMPARE(filesBelow(local), expected);
        for (const auto &name : expected.keys()) {
            SyncJournalFileRecord rec;
            QVERIFY(folder->journalDb().getFileRecord(name, &rec) && rec.isValid() && rec.isE2eEncrypted());
        }
        QCOMPARE(listedNames(server, bob), (QStringList { QStringLiteral("later.txt"), QStringLiteral("notes.txt") }));

        // The way down: a second folder of the account brings the clear tree back.
        FolderDefinition copyDefinition;
        copyDefinition.alias = QStringLiteral("copy");
        copyDefinition.localPath = FolderDefinition::prepareLocalPath(f.home() + QStringLiteral("/copy"));
        copyDefinition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        QVERIFY(QDir().mkpath(copyDefinition.localPath));
        auto *copy = f.folderMan->addFolder(state, copyDefinition);
        QVERIFY(copy);
        QSignalSpy copyRuns(copy, &Folder::syncFinished);
        QVERIFY(runOnce(copy, copyRuns));
        QCOMPARE(filesBelow(f.home() + QStringLiteral("/copy")), expected);

        // Deleting the account takes its keys along.
        f.folderMan->unloadAndDeleteAllFolders();
        QVERIFY(keychainHoldsAnyKey(account));
        manager->deleteAccount(state);
        QTRY_VERIFY_WITH_TIMEOUT(!keychainHoldsAnyKey(account), TestUtils::scaledMs(20000));
    }
};

QTEST_MAIN(TestEncryptedFolderRun)
#include "test_encryptedfolderrun.moc"
