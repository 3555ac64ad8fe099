/*
 * Tests the services an Account builds from its server capabilities and settings: the user-status
 * connector, push notifications, the subscription and enterprise-channel settings kept in
 * ConfigFile, client integration, direct editors fetched from a live test server, and end-to-end
 * encryption settings. The configuration lives in a TempFolder, and the TestServer is started once
 * for the whole class. init deletes the configuration file before each test, so ConfigFile-backed
 * values never leak from one test into the next. The helpers build capability maps in the shape
 * setCapabilities reads, and editorFor looks editors up through a copy of the capabilities.
 */
#include "networkfixture.h"
#include "account/account.h"
#include "encryption/clientsideencryption.h"
#include "config/configfile.h"
#include "account/directeditor.h"
#include "logcapture.h"
#include "services/pushnotifications.h"
#include "tempfolder.h"
#include "testserver.h"
#include "services/userstatusconnector.h"
#include "waiting.h"

#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {

// A notify_push entry whose type list contains "files" is what makes the account set up push
// notifications.
QVariantMap pushCapabilities()
{
    return QVariantMap { { QStringLiteral("notify_push"),
        QVariantMap { { QStringLiteral("type"), QStringList { QStringLiteral("files") } } } } };
}

// The channel key is added only when a channel is given, so an empty channel leaves the server
// without one.
QVariantMap supportCapabilities(bool subscription, const QString &channel)
{
    QVariantMap support { { QStringLiteral("hasValidSubscription"), subscription } };
    if (!channel.isEmpty()) {
        support.insert(QStringLiteral("desktopEnterpriseChannel"), channel);
    }
    return QVariantMap { { QStringLiteral("support"), support } };
}

// An unknown name gives an invalid QMimeType, which matches no editor.
QMimeType mimeType(const char *name)
{
    return QMimeDatabase().mimeTypeForName(QString::fromLatin1(name));
}

// The lookup is not const; ask a copy (copies share the editors).
DirectEditor *editorFor(const AccountPtr &account, const char *type)
{
    auto capabilities = account->capabilities();
    return capabilities.getDirectEditorForMimetype(mimeType(type));
}

} // namespace

// Tests share one test server and one temporary configuration directory, both set up in
// initTestCase.
class TestAccountServices : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _confDir;
    std::unique_ptr<TestUtils::TestServer> _server;

    // Deleting the file makes ConfigFile fall back to its defaults on the next read.
    void resetSettings()
    {
        QFile::remove(ConfigFile().configFile());
    }

private slots:
    // Test mode and the held configuration must be in place before anything reads ConfigFile. A
    // server that fails to start stops the test run with its own error text.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.holdConfiguration());
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init() { resetSettings(); }

    // A connector made before capabilities are known reports UserStatusNotSupported. Enabling
    // user_status replaces it with a new one. The account forwards both userStatusFetched and
    // messageCleared as userStatusChanged (2 in all) and serverUserStatusChanged once.
    void testUserStatusConnectorIsRebuilt()
    {
        auto account = Account::create();
        const auto first = account->userStatusConnector();
        QVERIFY(first);

        // A connector made before the capabilities are known reports no support.
        QSignalSpy errors(first.get(), &UserStatusConnector::error);
        first->fetchUserStatus();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::UserStatusNotSupported);

        QSignalSpy capabilitiesChanged(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities(QVariantMap { { QStringLiteral("user_status"),
            QVariantMap { { QStringLiteral("enabled"), true } } } });
        QCOMPARE(capabilitiesChanged.size(), 1);
        const auto second = account->userStatusConnector();
        QVERIFY(second && second != first);

        // The current connector's news reach the account's listeners.
        QSignalSpy statusChanged(account.data(), &Account::userStatusChanged);
        QSignalSpy serverStatusChanged(account.data(), &Account::serverUserStatusChanged);
        emit second->userStatusFetched(UserStatus());
        emit second->messageCleared();
        emit second->serverUserStatusChanged();
        QCOMPARE(statusChanged.size(), 2);
        QCOMPARE(serverStatusChanged.size(), 1);
    }

    // Empty capabilities create no push client. The 50 ms reconnect interval is set before push is
    // enabled so that retries come quickly. The client is a child of the account and is reused
    // across retries. New credentials trigger one more setup, while capabilities without push keep
    // the existing client.
    void testPushNotificationsFollowCapabilities()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        account->setCapabilities({});
        QVERIFY(!account->pushNotifications());

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        account->setPushNotificationsReconnectInterval(50);
        account->setCapabilities(pushCapabilities());
        const QPointer<PushNotifications> push = account->pushNotifications();
        QVERIFY(push);
        QCOMPARE(push->parent(), account.data());
        QCOMPARE(log.count(QStringLiteral("Try to setup push notifications")), 1);

        // A lost connection disables push and retries after the interval, with the same client.
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        emit push->connectionLost();
        QCOMPARE(disabled.size(), 1);
        QCOMPARE(disabled.first().first().value<AccountPtr>(), account);
        // Each failed attempt is retried after the interval; a loaded machine may see more
        // than one between two looks.
        TWC_TRY_VERIFY(log.count(QStringLiteral("Try to setup push notifications")) >= 2);
        QCOMPARE(account->pushNotifications(), push.data());

        // Once ready, the retries stop.
        emit push->authenticationFailed();
        emit push->ready();
        QCOMPARE(ready.size(), 1);
        const int attempts = log.count(QStringLiteral("Try to setup push notifications"));
        // Waits longer than the 50 ms interval, so a retry that was still pending would have
        // logged one more attempt.
        TestUtils::waitPastTimer(50);
        QCOMPARE(log.count(QStringLiteral("Try to setup push notifications")), attempts);

        // New credentials set push up again; capabilities without push leave the client alone.
        account->setCredentials(new NetworkFixture::PasswordCredentials(_server->user(), _server->password()));
        QCOMPARE(log.count(QStringLiteral("Try to setup push notifications")), attempts + 1);
        account->setCapabilities({});
        QCOMPARE(account->pushNotifications(), push.data());
        QCOMPARE(log.count(QStringLiteral("Try to setup push notifications")), attempts + 1);
    }

    // The account's flag follows the capabilities both ways, but the stored setting stays on once
    // a subscription has been seen.
    void testSubscriptionSettingOnlyTurnsOn()
    {
        auto account = Account::create();
        account->setCapabilities(supportCapabilities(true, QString()));
        QVERIFY(account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());

        account->setCapabilities(supportCapabilities(false, QString()));
        QVERIFY(!account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());
    }

    // The stored channel is replaced only by a more stable one from the server, and an unknown
    // name leaves it alone. The account itself always reports the server's channel parsed by
    // UpdateChannel::fromString.
    void testEnterpriseChannel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("storedAfter");

        QTest::newRow("more stable from the server") << "stable" << "enterprise" << "enterprise";
        QTest::newRow("less stable from the server") << "enterprise" << "stable" << "enterprise";
        QTest::newRow("unknown from the server") << "beta" << "nightly-ish" << "beta";
    }

    void testEnterpriseChannel()
    {
        QFETCH(QString, stored);
        QFETCH(QString, server);
        ConfigFile().setDesktopEnterpriseChannel(stored);

        auto account = Account::create();
        account->setCapabilities(supportCapabilities(false, server));
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::fromString(server));
        QTEST(ConfigFile().desktopEnterpriseChannel(), "storedAfter");
    }

    // The mere presence of a client_integration entry turns integration on, and capabilities
    // without it turn it off again.
    void testClientIntegration()
    {
        auto account = Account::create();
        QVERIFY(!account->serverHasIntegration());
        account->setCapabilities(QVariantMap { { QStringLiteral("client_integration"),
            QVariantMap { { QStringLiteral("files"), QVariantMap() } } } });
        QVERIFY(account->serverHasIntegration());
        account->setCapabilities({});
        QVERIFY(!account->serverHasIntegration());
    }

    // A job logs "created for" when it is made, so counting that text counts fetches. An empty URL
    // or ETag starts none, and repeating an ETag does not suppress a fetch. The server must see
    // both GET requests with the OCS-APIREQUEST header, and the editors arrive later, hence the
    // TRY checks.
    void testDirectEditorsFromServer()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        QVERIFY(_server->clearRecordedRequests());
        const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
        const QUrl editingUrl(_server->url().toString() + path);

        // Nothing to fetch without URL or ETag: no job starts (a job says so when it starts).
        {
            TestUtils::LogCapture jobs(QStringLiteral("vantory.sync.networkjob"));
            account->fetchDirectEditors(QUrl(), QStringLiteral("etag"));
            account->fetchDirectEditors(editingUrl, QString());
            QCOMPARE(jobs.count(QStringLiteral("created for")), 0);

            // The same ETag twice still asks twice.
            account->fetchDirectEditors(editingUrl, QStringLiteral("e1"));
            account->fetchDirectEditors(editingUrl, QStringLiteral("e1"));
            QCOMPARE(jobs.count(QStringLiteral("created for")), 2);
        }
        TWC_TRY_COMPARE(_server->recordedRequests("GET", path).size(), 2);
        const auto request = _server->recordedRequests("GET", path).first();
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        TWC_TRY_VERIFY(editorFor(account, "text/markdown"));

        // A QPointer to the editor becomes null once the object is deleted, which lets the test
        // see that dropping the editors also destroys them.
        auto capabilities = account->capabilities();
        const QPointer<DirectEditor> editor = capabilities.getDirectEditorForMimetype(mimeType("text/markdown"));
        QCOMPARE(editor->id(), QStringLiteral("text"));
        QCOMPARE(editor->name(), QStringLiteral("Text"));
        QCOMPARE(editor->optionalMimeTypes(), QList<QByteArray> { "text/plain" });
        QCOMPARE(capabilities.getDirectEditorForOptionalMimetype(mimeType("text/plain")), editor.data());

        // New capabilities drop the editors, and the objects go with them.
        account->setCapabilities({});
        QVERIFY(!editorFor(account, "text/markdown"));
        QTRY_VERIFY(!editor);
    }

    // Error answers and non-JSON give no editors. Entries with an empty id or no name are skipped,
    // and an entry whose mimetypes list holds a non-string is still used.
    void testDirectEditorReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("error answer") << QByteArray(R"({"ocs":{"meta":{"statuscode":404},"data":[]}})") << QStringList();
        QTest::newRow("not json") << QByteArray("<html/>") << QStringList();
        QTest::newRow("entries without id or name")
            << QByteArray(R"({"ocs":{"data":{"editors":{
                   "a":{"id":"","name":"No id","mimetypes":["text/markdown"]},
                   "b":{"id":"nameless","mimetypes":["text/markdown"]},
                   "c":{"id":"sheeteditor","name":"Sheet editor","mimetypes":["text/markdown", 5]}}}}})")
            << QStringList { QStringLiteral("sheeteditor") };
    }

    // Calls the slot by name through the meta-object to feed the JSON without a network fetch;
    // invokeMethod returns false if no slot has that exact name and signature.
    void testDirectEditorReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, ids);

        auto account = Account::create();
        QVERIFY(QMetaObject::invokeMethod(account.data(), "slotDirectEditingRecieved",
            Q_ARG(QJsonDocument, QJsonDocument::fromJson(reply))));
        const auto editor = editorFor(account, "text/markdown");
        QCOMPARE(editor ? QStringList { editor->id() } : QStringList(), ids);
    }

    // askUserForMnemonicChanged fires on each of the two calls. The fingerprint setter fires and
    // saves only on a real change, and it also hands the value to the encryption's USB token
    // information. Resetting the checksum-skip flag saves once more, and setting the property goes
    // through the same setter.
    void testEncryptionSettings()
    {
        auto account = Account::create();
        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        account->setAskUserForMnemonic(false);
        account->setAskUserForMnemonic(true);
        QCOMPARE(mnemonic.size(), 2);
        QVERIFY(account->askUserForMnemonic());
        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        QVERIFY(account->encryptionHardwareTokenDriverPath().isEmpty());
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());

        QSignalSpy fingerprint(account.data(), &Account::encryptionCertificateFingerprintChanged);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setEncryptionCertificateFingerprint("abc=");
        account->setEncryptionCertificateFingerprint("abc=");
        QCOMPARE(fingerprint.size(), 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->encryptionCertificateFingerprint(), QByteArray("abc="));
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("abc="));

        account->resetShouldSkipE2eeMetadataChecksumValidation();
        QCOMPARE(saved.size(), 2);

        // The property follows its setter.
        QVERIFY(account->setProperty("encryptionCertificateFingerprint", QByteArray("xyz=")));
        QCOMPARE(fingerprint.size(), 2);
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("xyz="));
    }
};

// Nothing here needs a GUI, so the tests run under a core application.
QTEST_GUILESS_MAIN(TestAccountServices)
#include "test_accountservices.moc"
