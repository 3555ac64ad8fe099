/*
 * Runs the capability parser against a loopback TestServer. ocsData issues an OCS JSON GET, checks
 * meta.statuscode and unwraps ocs.data, and fetchCapabilities turns its capabilities object into a
 * Capabilities. initTestCase holds the configuration in a temporary folder, unsets three
 * environment variables and starts the server. Before every test, init restores the server's
 * default document, so a document pushed by one test never reaches the next. The tests cover the
 * default reply, a fully populated document pushed with setCapabilities, and DirectEditor
 * registration from the direct-editing endpoint.
 */
#include "account/capabilities.h"
#include "config/configfile.h"
#include "account/directeditor.h"

#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

// Capabilities read from what the loopback server really sends, so that the fixtures of the
// getter tests have the shape of a real reply.
class TestServerCapabilities : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;
    // Temporary folder that initTestCase checks and holds; it lives as long as the test object
    // does.
    TestUtils::TempFolder _confDir;

    // The "data" object of an OCS JSON reply, fetched the way the client asks for it.
    QJsonObject ocsData(const QString &path, const QByteArray &authorization = {})
    {
        // A manager per call, declared before the reply so that the reply, destroyed first at the
        // end of the function, never outlives it.
        QNetworkAccessManager manager;
        QUrl url = _server->url();
        url.setPath(path);
        // Asks for a JSON body, because the parsing below reads only JSON.
        url.setQuery(QStringLiteral("format=json"));
        QNetworkRequest request(url);
        request.setRawHeader("OCS-APIREQUEST", "true");
        // An empty header means an anonymous request: the capabilities call goes without
        // credentials, while the direct-editing call passes the server's own header.
        if (!authorization.isEmpty()) {
            request.setRawHeader("Authorization", authorization);
        }
        // QNetworkAccessManager leaves deleting the reply to the caller; the unique_ptr does it on
        // every return path.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // The spy is connected before waiting, and wait() runs an event loop, which the request
        // needs in order to progress.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A timeout and a network error both give an empty object, so a failed fetch shows up in
        // the calling test's checks and not here.
        if (!finished.wait(TestUtils::scaledMs(10000)) || reply->error() != QNetworkReply::NoError) {
            qWarning() << "request failed:" << reply->errorString();
            return {};
        }
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        const auto ocs = doc.object().value(QStringLiteral("ocs")).toObject();
        // A body that is not OCS JSON has no meta.statuscode; toInt then gives 0, and it is
        // refused like any non-200 status.
        if (ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt() != 200) {
            qWarning() << "OCS failure:" << doc.toJson();
            return {};
        }
        return ocs.value(QStringLiteral("data")).toObject();
    }

    Capabilities fetchCapabilities()
    {
        const auto data = ocsData(QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        // toVariantMap converts the JSON object into the QVariantMap that Capabilities is built
        // from; a failed fetch passes an empty map.
        return Capabilities(data.value(QStringLiteral("capabilities")).toObject().toVariantMap());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_confDir.holdConfiguration());
        // Unset before any Capabilities is built, so every getter checked below runs in a process
        // without these variables.
        qunsetenv("TALLOWIN_CONTENT_CHECKSUM_TYPE");
        qunsetenv("TALLOWIN_CHUNKING_NG");
        qunsetenv("TALLOWIN_UPLOAD_CONFLICT_FILES");
        // Started only after the configuration folder is held and the variables are cleared.
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // If the reset fails, the QVERIFY here fails the test that follows before that test runs.
    void init() { QVERIFY(_server->resetCapabilities()); }

    void cleanupTestCase() { _server.reset(); }

    // The server's own document: only what it really serves.
    void testDefaultDocument()
    {
        // Since init reset the server, this is the server's own document with nothing pushed.
        const Capabilities caps = fetchCapabilities();
        QVERIFY(caps.isValid());
        // QCOMPARE on a QList compares element by element, so the order of the checksum types is
        // part of the expectation.
        QCOMPARE(caps.supportedChecksumTypes(), (QList<QByteArray> { "SHA1", "MD5", "ADLER32" }));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.blacklistedFiles(), QStringList { QStringLiteral(".htaccess") });
        QVERIFY(!caps.chunkingNg());
        QVERIFY(!caps.filesLockAvailable());
        // The end-to-end-encryption key API is served, in its second version.
        QVERIFY(caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.clientSideEncryptionVersion(), 2.0);
        // An empty flag set: the default document offers no push notification type.
        QCOMPARE(caps.availablePushNotifications(), PushNotificationTypes());
    }

    void testDocumentSetOnTheServer()
    {
        // Adjacent raw literals join into one JSON text at compile time; a parse error gives a
        // null document, which the isObject check catches.
        const auto document = QJsonDocument::fromJson(
            // One literal a line: moc does not read raw strings across lines.
            R"({)"
            R"("core": {"pollinterval": 60, "webdav-root": "remote.php/webdav"},)"
            R"("activity": {"apiv2": ["filters", "rich-strings"]},)"
            R"("notifications": {"ocs-endpoints": ["list", "get", "delete"]},)"
            R"("checksums": {"supportedTypes": ["MD5", "SHA1"], "preferredUploadType": ""},)"
            R"("dav": {"chunking": "1.0", "bulkupload": "1.0", "chunkingParallelUploadDisabled": false,)"
            R"("httpErrorCodesThatResetFailingChunkedUploads": [502, 503],)"
            R"("invalidFilenameRegex": "[/:?*<>|]"},)"
            R"("end-to-end-encryption": {"enabled": true, "api-version": "2.0"},)"
            R"("files": {"chunked_upload": {"max_size": 5368709120, "max_parallel_count": 5},)"
            R"("locking": "1.0", "api-feature-lock-type": "1.0", "privateLinks": true,)"
            R"("blacklisted_files": [".htaccess"], "forbidden_filenames": [".htaccess"],)"
            R"("forbidden_filename_characters": ["<", "/"],)"
            R"("forbidden_filename_basenames": ["con", "prn"],)"
            R"("forbidden_filename_extensions": [".filepart"]},)"
            R"("files_sharing": {"api_enabled": true, "resharing": true, "default_permissions": 31,)"
            R"("public": {"enabled": true, "upload": true, "multiple": true,)"
            R"("password": {"enforced": false, "askForOptionalPassword": true},)"
            R"("expire_date": {"enabled": true, "enforced": true, "days": 7},)"
            R"("expire_date_internal": {"enabled": false},)"
            R"("expire_date_remote": {"enabled": true, "enforced": true, "days": 14}},)"
            R"("sharebymail": {"password": {"enabled": true, "enforced": false}}},)"
            R"("notify_push": {"type": ["files", "activities", "notifications"],)"
            R"("endpoints": {"websocket": "wss://cloud.example/push/ws"}},)"
            R"("security_guard": {"diagnostics": true},)"
            R"("support": {"hasValidSubscription": true, "desktopEnterpriseChannel": "enterprise"},)"
            R"("user_status": {"enabled": true, "restore": true, "supports_emoji": true, "supports_busy": false},)"
            R"("assistant": {"enabled": true, "version": "1.1.0"},)"
            R"("groupfolders": {"hasGroupFolders": true},)"
            R"("client_integration": {"files_convert": {"version": 0.1, "context-menu": [)"
            R"({"name": "To PDF", "url": "/ocs/v2.php/apps/files_convert/pdf/{fileId}", "method": "POST",)"
            R"("mimetype_filters": "text/plain, application/vnd.oasis.opendocument.text"}]}},)"
            R"("uploadConflictFiles": true)"
            R"(})");
        QVERIFY(document.isObject());
        // Replaces the server's document for this test only; init restores the default before the
        // next test.
        QVERIFY(_server->setCapabilities(document.object()));

        const Capabilities caps = fetchCapabilities();
        QVERIFY(caps.hasActivities());
        QVERIFY(caps.notificationsAvailable());
        // preferredUploadType is empty here, and the expected MD5 is the first entry of
        // supportedTypes; in the default document SHA1 is both first and expected.
        QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
        // dav.chunking 1.0 is expected to switch chunkingNg on, where the default document left it
        // off.
        QVERIFY(caps.chunkingNg());
        QVERIFY(caps.bulkUpload());
        QCOMPARE(caps.httpErrorCodesThatResetFailingChunkedUploads(), (QList<int> { 502, 503 }));
        QCOMPARE(caps.invalidFilenameRegex(), QStringLiteral("[/:?*<>|]"));
        QVERIFY(caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.clientSideEncryptionVersion(), 2.0);
        // 5368709120 is 5 GiB, beyond 32 bits, so the size must survive the JSON-to-variant
        // conversion as a 64-bit integer.
        QCOMPARE(caps.maxChunkSize(), Q_INT64_C(5368709120));
        QCOMPARE(caps.maxConcurrentChunkUploads(), 5);
        QVERIFY(caps.filesLockAvailable());
        QVERIFY(caps.filesLockTypeAvailable());
        QVERIFY(caps.privateLinkPropertyAvailable());
        QCOMPARE(caps.forbiddenFilenameCharacters(), (QStringList { QStringLiteral("<"), QStringLiteral("/") }));
        QCOMPARE(caps.forbiddenFilenameBasenames(), (QStringList { QStringLiteral("con"), QStringLiteral("prn") }));
        QCOMPARE(caps.forbiddenFilenameExtensions(), QStringList { QStringLiteral(".filepart") });
        QVERIFY(caps.uploadConflictFiles());
        // The three names in notify_push.type come out as three flags OR-ed into one set.
        QCOMPARE(caps.availablePushNotifications(),
            PushNotificationType::Files | PushNotificationType::Activities | PushNotificationType::Notifications);
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl(QStringLiteral("wss://cloud.example/push/ws")));
        QVERIFY(caps.isClientStatusReportingEnabled());

        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(caps.sharePublicLinkAllowUpload());
        QVERIFY(caps.sharePublicLinkMultiple());
        QVERIFY(caps.sharePublicLinkAskOptionalPassword());
        QVERIFY(!caps.sharePublicLinkEnforcePassword());
        // The public expire_date block is enforced with 7 days, the internal block is disabled and
        // the remote block gives 14, so each kind of share reads its own block.
        QVERIFY(caps.sharePublicLinkEnforceExpireDate());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 7);
        QVERIFY(!caps.shareInternalEnforceExpireDate());
        QCOMPARE(caps.shareRemoteExpireDateDays(), 14);
        QVERIFY(caps.shareResharing());
        QCOMPARE(caps.shareDefaultPermissions(), 31);
        // Mail shares read the password object under sharebymail, not the public-link one.
        QVERIFY(caps.shareEmailPasswordEnabled());
        QVERIFY(!caps.shareEmailPasswordEnforced());

        QVERIFY(caps.userStatus());
        QVERIFY(caps.userStatusSupportsEmoji());
        QVERIFY(!caps.userStatusSupportsBusy());
        QVERIFY(caps.vyAssistantEnabled());
        QVERIFY(caps.groupFoldersAvailable());
        QVERIFY(caps.serverHasValidSubscription());
        QCOMPARE(caps.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        QVERIFY(caps.serverHasClientIntegration());

        const QMimeDatabase db;
        // mimetype_filters is a single comma-separated string; text/plain is its first entry and
        // selects the one action.
        const auto forText = caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("text/plain")));
        QCOMPARE(forText.size(), 1);
        QCOMPARE(forText.first().value(QStringLiteral("name")).toString(), QStringLiteral("To PDF"));
        QCOMPARE(forText.first().value(QStringLiteral("url")).toString(),
            QStringLiteral("/ocs/v2.php/apps/files_convert/pdf/{fileId}"));
        // image/png appears in no filter, so no action comes back.
        QVERIFY(caps.fileActionsByMimeType(db.mimeTypeForName(QStringLiteral("image/png"))).isEmpty());
    }

    // The editors the server's direct-editing reply describes, registered as the account does,
    // are found by the file's MIME type.
    void testDirectEditorsFromTheServer()
    {
        // Unlike the capabilities call, direct editing is asked with credentials, which the server
        // supplies as a header.
        const auto data = ocsData(QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"),
            _server->authorizationHeader());
        const auto editors = data.value(QStringLiteral("editors")).toObject();
        QVERIFY(!editors.isEmpty());

        Capabilities caps = fetchCapabilities();
        // Capabilities is given only raw pointers, so these unique_ptrs keep each editor alive
        // while caps is queried.
        std::vector<std::unique_ptr<DirectEditor>> owned;
        // A QJsonObject is iterated in key order; each editor's id is read from its value, not
        // from the key.
        for (const auto &value : editors) {
            const auto editor = value.toObject();
            owned.push_back(std::make_unique<DirectEditor>(editor.value(QStringLiteral("id")).toString(),
                editor.value(QStringLiteral("name")).toString()));
            for (const auto &type : editor.value(QStringLiteral("mimetypes")).toArray()) {
                // DirectEditor stores byte arrays, so each JSON string is converted with toLatin1.
                owned.back()->addMimetype(type.toString().toLatin1());
            }
            for (const auto &type : editor.value(QStringLiteral("optionalMimetypes")).toArray()) {
                owned.back()->addOptionalMimetype(type.toString().toLatin1());
            }
            caps.addDirectEditor(owned.back().get());
        }

        const QMimeDatabase db;
        // The server's editor with the id text is expected to list text/markdown as a main type.
        auto *markdown = caps.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/markdown")));
        QVERIFY(markdown);
        QCOMPARE(markdown->id(), QStringLiteral("text"));
        // text/plain is only an optional type of that same editor: the optional lookup returns the
        // very pointer of the main lookup, and the main lookup for text/plain returns null.
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName(QStringLiteral("text/plain"))), markdown);
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/plain"))), nullptr);
    }
};

// A QCoreApplication is enough: the network requests need only an event loop, not a GUI.
QTEST_GUILESS_MAIN(TestServerCapabilities)
#include "test_servercapabilities.moc"
