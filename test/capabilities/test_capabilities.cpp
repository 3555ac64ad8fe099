#include "account/capabilities.h"
#include "config/configfile.h"
#include "account/directeditor.h"

#include "childprocess.h"
#include "logcapture.h"
#include "tempfolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

using namespace TWC;

namespace {

const QString capabilitiesCategory = QStringLiteral("vantory.sync.server.capabilities");

// A capabilities map the way the account gets it: a JSON object converted by Qt.
QVariantMap fixture(const char *json)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qFatal("bad fixture: %s (%s)", json, qPrintable(error.errorString()));
    }
    return doc.object().toVariantMap();
}

QStringList byteLists(const QList<QByteArray> &list)
{
    QStringList result;
    for (const auto &item : list) {
        result.append(QString::fromUtf8(item));
    }
    return result;
}

QStringList intLists(const QList<int> &list)
{
    QStringList result;
    for (const int item : list) {
        result.append(QString::number(item));
    }
    return result;
}

QString colorText(const QColor &color)
{
    return color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("invalid");
}

// Every getter that takes no argument, with its result in a comparable form: lists of
// bytes and numbers as string lists, colours as "#aarrggbb" or "invalid", URLs as text.
using Getter = std::function<QVariant(const Capabilities &)>;

const QMap<QString, Getter> &getters()
{
    static const QMap<QString, Getter> map = {
        { "isValid", [](const Capabilities &c) { return QVariant(c.isValid()); } },
        { "hasActivities", [](const Capabilities &c) { return QVariant(c.hasActivities()); } },
        { "notificationsAvailable", [](const Capabilities &c) { return QVariant(c.notificationsAvailable()); } },
        { "isClientStatusReportingEnabled", [](const Capabilities &c) { return QVariant(c.isClientStatusReportingEnabled()); } },
        { "clientSideEncryptionAvailable", [](const Capabilities &c) { return QVariant(c.clientSideEncryptionAvailable()); } },
        { "clientSideEncryptionVersion", [](const Capabilities &c) { return QVariant(c.clientSideEncryptionVersion()); } },
        { "supportedChecksumTypes", [](const Capabilities &c) { return QVariant(byteLists(c.supportedChecksumTypes())); } },
        { "preferredUploadChecksumType", [](const Capabilities &c) { return QVariant(QString::fromUtf8(c.preferredUploadChecksumType())); } },
        { "uploadChecksumType", [](const Capabilities &c) { return QVariant(QString::fromUtf8(c.uploadChecksumType())); } },
        { "chunkingNg", [](const Capabilities &c) { return QVariant(c.chunkingNg()); } },
        { "bulkUpload", [](const Capabilities &c) { return QVariant(c.bulkUpload()); } },
        { "chunkingParallelUploadDisabled", [](const Capabilities &c) { return QVariant(c.chunkingParallelUploadDisabled()); } },
        { "httpErrorCodesThatResetFailingChunkedUploads", [](const Capabilities &c) { return QVariant(intLists(c.httpErrorCodesThatResetFailingChunkedUploads())); } },
        { "maxChunkSize", [](const Capabilities &c) { return QVariant(c.maxChunkSize()); } },
        { "maxConcurrentChunkUploads", [](const Capabilities &c) { return QVariant(c.maxConcurrentChunkUploads()); } },
        { "filesLockAvailable", [](const Capabilities &c) { return QVariant(c.filesLockAvailable()); } },
        { "filesLockTypeAvailable", [](const Capabilities &c) { return QVariant(c.filesLockTypeAvailable()); } },
        { "privateLinkPropertyAvailable", [](const Capabilities &c) { return QVariant(c.privateLinkPropertyAvailable()); } },
        { "invalidFilenameRegex", [](const Capabilities &c) { return QVariant(c.invalidFilenameRegex()); } },
        { "blacklistedFiles", [](const Capabilities &c) { return QVariant(c.blacklistedFiles()); } },
        { "forbiddenFilenames", [](const Capabilities &c) { return QVariant(c.forbiddenFilenames()); } },
        { "forbiddenFilenameCharacters", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameCharacters()); } },
        { "forbiddenFilenameBasenames", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameBasenames()); } },
        { "forbiddenFilenameExtensions", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameExtensions()); } },
        { "uploadConflictFiles", [](const Capabilities &c) { return QVariant(c.uploadConflictFiles()); } },
        { "availablePushNotifications", [](const Capabilities &c) { return QVariant(int(c.availablePushNotifications().toInt())); } },
        { "pushNotificationsWebSocketUrl", [](const Capabilities &c) { return QVariant(c.pushNotificationsWebSocketUrl().toString()); } },
        { "shareAPI", [](const Capabilities &c) { return QVariant(c.shareAPI()); } },
        { "sharePublicLink", [](const Capabilities &c) { return QVariant(c.sharePublicLink()); } },
        { "sharePublicLinkAllowUpload", [](const Capabilities &c) { return QVariant(c.sharePublicLinkAllowUpload()); } },
        { "sharePublicLinkSupportsUploadOnly", [](const Capabilities &c) { return QVariant(c.sharePublicLinkSupportsUploadOnly()); } },
        { "sharePublicLinkAskOptionalPassword", [](const Capabilities &c) { return QVariant(c.sharePublicLinkAskOptionalPassword()); } },
        { "sharePublicLinkEnforcePassword", [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforcePassword()); } },
        { "sharePublicLinkEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforceExpireDate()); } },
        { "sharePublicLinkExpireDateDays", [](const Capabilities &c) { return QVariant(c.sharePublicLinkExpireDateDays()); } },
        { "shareInternalEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.shareInternalEnforceExpireDate()); } },
        { "shareInternalExpireDateDays", [](const Capabilities &c) { return QVariant(c.shareInternalExpireDateDays()); } },
        { "shareRemoteEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.shareRemoteEnforceExpireDate()); } },
        { "shareRemoteExpireDateDays", [](const Capabilities &c) { return QVariant(c.shareRemoteExpireDateDays()); } },
        { "sharePublicLinkMultiple", [](const Capabilities &c) { return QVariant(c.sharePublicLinkMultiple()); } },
        { "shareResharing", [](const Capabilities &c) { return QVariant(c.shareResharing()); } },
        { "shareDefaultPermissions", [](const Capabilities &c) { return QVariant(c.shareDefaultPermissions()); } },
        { "shareEmailPasswordEnabled", [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnabled()); } },
        { "shareEmailPasswordEnforced", [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnforced()); } },
        { "userStatus", [](const Capabilities &c) { return QVariant(c.userStatus()); } },
        { "userStatusSupportsEmoji", [](const Capabilities &c) { return QVariant(c.userStatusSupportsEmoji()); } },
        { "userStatusSupportsBusy", [](const Capabilities &c) { return QVariant(c.userStatusSupportsBusy()); } },
        { "vyAssistantEnabled", [](const Capabilities &c) { return QVariant(c.vyAssistantEnabled()); } },
        { "serverThemingMap", [](const Capabilities &c) { return QVariant(c.serverThemingMap()); } },
        { "serverColor", [](const Capabilities &c) { return QVariant(colorText(c.serverColor())); } },
        { "serverTextColor", [](const Capabilities &c) { return QVariant(colorText(c.serverTextColor())); } },
        { "groupFoldersAvailable", [](const Capabilities &c) { return QVariant(c.groupFoldersAvailable()); } },
        { "serverHasValidSubscription", [](const Capabilities &c) { return QVariant(c.serverHasValidSubscription()); } },
        { "desktopEnterpriseChannel", [](const Capabilities &c) { return QVariant(c.desktopEnterpriseChannel()); } },
        { "serverHasClientIntegration", [](const Capabilities &c) { return QVariant(c.serverHasClientIntegration()); } },
    };
    return map;
}

const QVariant yes(true);
const QVariant no(false);

QVariant strings(const QStringList &list)
{
    return QVariant(list);
}

// A size or count read through one getter, and whether it was out of range.
struct RangeRow
{
    QByteArray json {};
    QString getter {};
    QVariant expected {};
    bool warns = false;
};

// The capability as read, and the one line logged, if any.
struct EncryptionRow
{
    QByteArray json {};
    bool available = false;
    double version = 0.0;
    QString message {};
    QtMsgType level = QtDebugMsg;
};

struct ChecksumEnvRow
{
    QByteArray json {};
    QByteArray env {};
    QByteArray preferred {};
    QByteArray upload {};
};

} // namespace

Q_DECLARE_METATYPE(RangeRow)
Q_DECLARE_METATYPE(EncryptionRow)
Q_DECLARE_METATYPE(ChecksumEnvRow)

class TestCapabilities : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _confDir;

private slots:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_confDir.holdConfiguration());
        qunsetenv("TALLOWIN_CONTENT_CHECKSUM_TYPE");
        // The children of the override tests bring their own values; everywhere else the
        // server decides.
        if (!TestUtils::inChildProcess()) {
            qunsetenv("TALLOWIN_CHUNKING_NG");
            qunsetenv("TALLOWIN_UPLOAD_CONFLICT_FILES");
        }
    }

    // What an account has before the first reply arrives.
    void testEmptyMapDefaults_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("expected");
        const QMap<QString, QVariant> expected = {
            { "isValid", no },
            { "clientSideEncryptionVersion", QVariant(1.0) },
            { "preferredUploadChecksumType", QVariant(QStringLiteral("SHA1")) },
            { "uploadChecksumType", QVariant(QStringLiteral("SHA1")) },
            { "shareAPI", yes },
            { "sharePublicLink", yes },
            { "desktopEnterpriseChannel", QVariant(QStringLiteral("stable")) },
            { "serverColor", QVariant(QStringLiteral("invalid")) },
            { "serverTextColor", QVariant(QStringLiteral("invalid")) },
        };
        for (auto it = getters().cbegin(); it != getters().cend(); ++it) {
            QVariant value = expected.value(it.key());
            if (!value.isValid()) {
                // Everything else is false, zero or empty.
                const QVariant actual = it.value()(Capabilities(QVariantMap()));
                value = QVariant(actual.metaType());
            }
            QTest::newRow(qPrintable(it.key())) << it.key() << value;
        }
    }

    void testEmptyMapDefaults()
    {
        QFETCH(QString, getter);
        QFETCH(QVariant, expected);
        const QVariant actual = getters().value(getter)(Capabilities(QVariantMap()));
        QCOMPARE(actual.metaType(), expected.metaType());
        if (expected.metaType() == QMetaType::fromType<bool>()) {
            QCOMPARE(actual.toBool(), expected.toBool());
        } else {
            QCOMPARE(actual, expected);
        }
    }

    // Each row: a capabilities document, a getter, its result. (Documents with a "#" are
    // plain literals: moc does not read raw strings holding one.) Covers absent keys at every
    // level, values of the wrong JSON type and the byte-wise version texts.
    void testGetters_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("expected");

        auto row = [](const char *tag, const char *json, const char *getter, const QVariant &expected) {
            QTest::newRow(tag) << QByteArray(json) << QString::fromLatin1(getter) << expected;
        };

        // validity, activities, notifications, client status reporting
        row("valid with any key", R"({"core": {}})", "isValid", yes);
        row("activity as empty object", R"({"activity": {}})", "hasActivities", yes);
        row("activity as null", R"({"activity": null})", "hasActivities", yes);
        row("notifications with endpoints", R"({"notifications": {"ocs-endpoints": []}})", "notificationsAvailable", yes);
        row("notifications without endpoints", R"({"notifications": {"push": ["a"]}})", "notificationsAvailable", no);
        row("notifications as list", R"({"notifications": ["ocs-endpoints"]})", "notificationsAvailable", no);
        row("security_guard without diagnostics", R"({"security_guard": {}})", "isClientStatusReportingEnabled", no);
        row("security_guard diagnostics true", R"({"security_guard": {"diagnostics": true}})", "isClientStatusReportingEnabled", yes);
        row("security_guard diagnostics false", R"({"security_guard": {"diagnostics": false}})", "isClientStatusReportingEnabled", no);
        row("security_guard diagnostics as text", R"({"security_guard": {"diagnostics": "true"}})", "isClientStatusReportingEnabled", yes);

        // checksums
        row("supported types in order", R"({"checksums": {"supportedTypes": ["MD5", "SHA1"]}})", "supportedChecksumTypes",
            strings({ "MD5", "SHA1" }));
        row("supported types as object", R"({"checksums": {"supportedTypes": {"a": "MD5"}}})", "supportedChecksumTypes",
            strings({}));
        row("checksums as text", R"({"checksums": "SHA1"})", "supportedChecksumTypes", strings({}));
        row("preferred absent", R"({"checksums": {"supportedTypes": ["MD5", "SHA1"]}})", "preferredUploadChecksumType",
            QVariant(QStringLiteral("SHA1")));
        row("upload type with preferred absent", R"({"checksums": {"supportedTypes": ["MD5", "SHA1"]}})", "uploadChecksumType",
            QVariant(QStringLiteral("SHA1")));
        row("upload type with preferred empty", R"({"checksums": {"supportedTypes": ["MD5", "SHA1"], "preferredUploadType": ""}})",
            "uploadChecksumType", QVariant(QStringLiteral("MD5")));
        row("upload type with preferred set", R"({"checksums": {"supportedTypes": ["MD5"], "preferredUploadType": "ADLER32"}})",
            "uploadChecksumType", QVariant(QStringLiteral("ADLER32")));
        row("upload type with nothing", R"({"checksums": {"preferredUploadType": ""}})", "uploadChecksumType",
            QVariant(QString()));

        // WebDAV and chunking: version texts compare as bytes
        row("chunking 1.0", R"({"dav": {"chunking": "1.0"}})", "chunkingNg", yes);
        row("chunking 0.9", R"({"dav": {"chunking": "0.9"}})", "chunkingNg", no);
        row("chunking 10", R"({"dav": {"chunking": "10"}})", "chunkingNg", yes);
        row("chunking 1", R"({"dav": {"chunking": "1"}})", "chunkingNg", no);
        row("chunking empty", R"({"dav": {"chunking": ""}})", "chunkingNg", no);
        row("chunking as number 2", R"({"dav": {"chunking": 2}})", "chunkingNg", yes);
        row("chunking as number 1.0", R"({"dav": {"chunking": 1.0}})", "chunkingNg", no);
        row("bulkupload 1.0", R"({"dav": {"bulkupload": "1.0"}})", "bulkUpload", yes);
        row("bulkupload 0.1", R"({"dav": {"bulkupload": "0.1"}})", "bulkUpload", no);
        row("parallel upload disabled", R"({"dav": {"chunkingParallelUploadDisabled": true}})", "chunkingParallelUploadDisabled", yes);
        row("parallel upload disabled as 0", R"({"dav": {"chunkingParallelUploadDisabled": 0}})", "chunkingParallelUploadDisabled", no);
        row("reset codes in order", R"({"dav": {"httpErrorCodesThatResetFailingChunkedUploads": [503, 500]}})",
            "httpErrorCodesThatResetFailingChunkedUploads", strings({ "503", "500" }));
        row("reset codes of odd types", R"({"dav": {"httpErrorCodesThatResetFailingChunkedUploads": ["502", "x", 404.0]}})",
            "httpErrorCodesThatResetFailingChunkedUploads", strings({ "502", "0", "404" }));
        row("max chunk size", R"({"files": {"chunked_upload": {"max_size": 104857600}}})", "maxChunkSize",
            QVariant(qint64(104857600)));
        row("max chunk size above 32 bits", R"({"files": {"chunked_upload": {"max_size": 10737418240}}})", "maxChunkSize",
            QVariant(qint64(10737418240LL)));
        row("max chunk size as text", R"({"files": {"chunked_upload": {"max_size": "4096"}}})", "maxChunkSize",
            QVariant(qint64(4096)));
        row("max chunk size not a number", R"({"files": {"chunked_upload": {"max_size": "big"}}})", "maxChunkSize",
            QVariant(qint64(0)));
        row("chunked_upload as list", R"({"files": {"chunked_upload": [1]}})", "maxChunkSize", QVariant(qint64(0)));
        row("max parallel count", R"({"files": {"chunked_upload": {"max_parallel_count": 5}}})", "maxConcurrentChunkUploads",
            QVariant(5));

        // locking and private links
        row("locking 1.0", R"({"files": {"locking": "1.0"}})", "filesLockAvailable", yes);
        row("locking 1", R"({"files": {"locking": "1"}})", "filesLockAvailable", no);
        row("locking 2.1", R"({"files": {"locking": "2.1"}})", "filesLockAvailable", yes);
        row("files as text", R"({"files": "locking"})", "filesLockAvailable", no);
        row("lock type 1.0", R"({"files": {"api-feature-lock-type": "1.0"}})", "filesLockTypeAvailable", yes);
        row("lock type 0.1", R"({"files": {"api-feature-lock-type": "0.1"}})", "filesLockTypeAvailable", no);
        row("private links", R"({"files": {"privateLinks": true}})", "privateLinkPropertyAvailable", yes);
        row("private links as text false", R"({"files": {"privateLinks": "false"}})", "privateLinkPropertyAvailable", no);

        // file-name rules: exactly as sent
        row("invalid name regex", R"({"dav": {"invalidFilenameRegex": "\\\\|[<>]"}})", "invalidFilenameRegex",
            QVariant(QStringLiteral("\\\\|[<>]")));
        row("blacklisted files", R"({"files": {"blacklisted_files": [".htaccess", ".HTACCESS"]}})", "blacklistedFiles",
            strings({ ".htaccess", ".HTACCESS" }));
        row("blacklisted files with a number", R"({"files": {"blacklisted_files": ["a", 5]}})", "blacklistedFiles",
            strings({ "a", "5" }));
        row("forbidden names", R"({"files": {"forbidden_filenames": ["CON", "desktop.ini"]}})", "forbiddenFilenames",
            strings({ "CON", "desktop.ini" }));
        row("forbidden characters", R"({"files": {"forbidden_filename_characters": ["<", ">", ":"]}})",
            "forbiddenFilenameCharacters", strings({ "<", ">", ":" }));
        row("forbidden basenames", R"({"files": {"forbidden_filename_basenames": ["aux", "nul"]}})",
            "forbiddenFilenameBasenames", strings({ "aux", "nul" }));
        row("forbidden extensions", R"({"files": {"forbidden_filename_extensions": [".part", " "]}})",
            "forbiddenFilenameExtensions", strings({ ".part", " " }));
        row("forbidden extensions as object", R"({"files": {"forbidden_filename_extensions": {"a": ".part"}}})",
            "forbiddenFilenameExtensions", strings({}));
        row("upload conflict files true", R"({"uploadConflictFiles": true})", "uploadConflictFiles", yes);
        row("upload conflict files false", R"({"uploadConflictFiles": false})", "uploadConflictFiles", no);
        row("upload conflict files nested", R"({"files": {"uploadConflictFiles": true}})", "uploadConflictFiles", no);

        // push notifications
        row("push files and activities", R"({"notify_push": {"type": ["files", "activities"]}})", "availablePushNotifications",
            QVariant(int(PushNotificationType::Files) | int(PushNotificationType::Activities)));
        row("push all three in any order", R"({"notify_push": {"type": ["notifications", "other", "files", "activities"]}})",
            "availablePushNotifications", QVariant(7));
        row("push type matches case", R"({"notify_push": {"type": ["Files"]}})", "availablePushNotifications", QVariant(0));
        row("push without type", R"({"notify_push": {"endpoints": {}}})", "availablePushNotifications", QVariant(0));
        row("push absent, other key mentions it", R"({"files": {"notify_push": {"type": ["files"]}}})",
            "availablePushNotifications", QVariant(0));
        row("push websocket", R"({"notify_push": {"endpoints": {"websocket": "wss://cloud.example/push/ws"}}})",
            "pushNotificationsWebSocketUrl", QVariant(QStringLiteral("wss://cloud.example/push/ws")));
        row("push websocket absent", R"({"notify_push": {"type": ["files"]}})", "pushNotificationsWebSocketUrl",
            QVariant(QString()));

        // sharing
        row("sharing absent: API", R"({"core": {}})", "shareAPI", yes);
        row("sharing absent: public link", R"({"core": {}})", "sharePublicLink", yes);
        row("api disabled", R"({"files_sharing": {"api_enabled": false}})", "shareAPI", no);
        row("api disabled, public absent", R"({"files_sharing": {"api_enabled": false}})", "sharePublicLink", yes);
        row("api disabled, public present", R"({"files_sharing": {"api_enabled": false, "public": {"enabled": true}}})",
            "sharePublicLink", no);
        row("public enabled", R"({"files_sharing": {"api_enabled": true, "public": {"enabled": true}}})", "sharePublicLink", yes);
        row("public without enabled", R"({"files_sharing": {"api_enabled": true, "public": {}}})", "sharePublicLink", no);
        row("public upload", R"({"files_sharing": {"public": {"upload": true}}})", "sharePublicLinkAllowUpload", yes);
        row("public upload only", R"({"files_sharing": {"public": {"supports_upload_only": true}}})",
            "sharePublicLinkSupportsUploadOnly", yes);
        row("ask optional password", R"({"files_sharing": {"public": {"password": {"askForOptionalPassword": true}}}})",
            "sharePublicLinkAskOptionalPassword", yes);
        row("enforce password", R"({"files_sharing": {"public": {"password": {"enforced": true}}}})",
            "sharePublicLinkEnforcePassword", yes);
        row("password as bool", R"({"files_sharing": {"public": {"password": true}}})", "sharePublicLinkEnforcePassword", no);
        row("enforce expiry", R"({"files_sharing": {"public": {"expire_date": {"enforced": true, "days": 7}}}})",
            "sharePublicLinkEnforceExpireDate", yes);
        row("expiry days", R"({"files_sharing": {"public": {"expire_date": {"enforced": true, "days": 7}}}})",
            "sharePublicLinkExpireDateDays", QVariant(7));
        row("expiry days as text", R"({"files_sharing": {"public": {"expire_date": {"days": "14"}}}})",
            "sharePublicLinkExpireDateDays", QVariant(14));
        row("internal expiry", R"({"files_sharing": {"public": {"expire_date_internal": {"enforced": true, "days": 3}}}})",
            "shareInternalEnforceExpireDate", yes);
        row("internal expiry days", R"({"files_sharing": {"public": {"expire_date_internal": {"days": 3}}}})",
            "shareInternalExpireDateDays", QVariant(3));
        row("internal expiry outside public",
            R"({"files_sharing": {"expire_date_internal": {"enforced": true, "days": 3}}})", "shareInternalExpireDateDays",
            QVariant(0));
        row("remote expiry", R"({"files_sharing": {"public": {"expire_date_remote": {"enforced": true}}}})",
            "shareRemoteEnforceExpireDate", yes);
        row("remote expiry days", R"({"files_sharing": {"public": {"expire_date_remote": {"days": 30}}}})",
            "shareRemoteExpireDateDays", QVariant(30));
        row("multiple links", R"({"files_sharing": {"public": {"multiple": true}}})", "sharePublicLinkMultiple", yes);
        row("resharing", R"({"files_sharing": {"resharing": true}})", "shareResharing", yes);
        row("default permissions", R"({"files_sharing": {"default_permissions": 31}})", "shareDefaultPermissions", QVariant(31));
        row("default permissions absent", R"({"files_sharing": {}})", "shareDefaultPermissions", QVariant(0));
        row("mail password enabled", R"({"files_sharing": {"sharebymail": {"password": {"enabled": true}}}})",
            "shareEmailPasswordEnabled", yes);
        row("mail password enforced", R"({"files_sharing": {"sharebymail": {"password": {"enforced": true}}}})",
            "shareEmailPasswordEnforced", yes);
        row("mail password enforced, other flag", R"({"files_sharing": {"sharebymail": {"password": {"enabled": true}}}})",
            "shareEmailPasswordEnforced", no);

        // user status
        row("user status enabled", R"({"user_status": {"enabled": true}})", "userStatus", yes);
        row("user status without enabled", R"({"user_status": {"supports_emoji": true}})", "userStatus", no);
        row("emoji needs status", R"({"user_status": {"enabled": false, "supports_emoji": true}})", "userStatusSupportsEmoji", no);
        row("emoji", R"({"user_status": {"enabled": true, "supports_emoji": true}})", "userStatusSupportsEmoji", yes);
        row("busy needs status", R"({"user_status": {"enabled": false, "supports_busy": true}})", "userStatusSupportsBusy", no);
        row("busy", R"({"user_status": {"enabled": true, "supports_busy": true}})", "userStatusSupportsBusy", yes);
        row("busy absent", R"({"user_status": {"enabled": true}})", "userStatusSupportsBusy", no);

        // theming colours
        row("theming map", "{\"theming\": {\"color\": \"#0082c9\", \"name\": \"Cloud\"}}", "serverThemingMap",
            QVariant(QVariantMap { { "color", QStringLiteral("#0082c9") }, { "name", QStringLiteral("Cloud") } }));
        row("theming as text", "{\"theming\": \"#0082c9\"}", "serverThemingMap", QVariant(QVariantMap()));
        row("server colour hex", "{\"theming\": {\"color\": \"#0082c9\"}}", "serverColor", QVariant(QStringLiteral("#ff0082c9")));
        row("server colour named", R"({"theming": {"color": "red"}})", "serverColor", QVariant(QStringLiteral("#ffff0000")));
        row("server colour short hex", "{\"theming\": {\"color\": \"#fff\"}}", "serverColor", QVariant(QStringLiteral("#ffffffff")));
        row("server colour not a colour", R"({"theming": {"color": "nope"}})", "serverColor", QVariant(QStringLiteral("invalid")));
        row("server colour as number", R"({"theming": {"color": 255}})", "serverColor", QVariant(QStringLiteral("invalid")));
        row("server colour absent", "{\"theming\": {\"color-text\": \"#000000\"}}", "serverColor", QVariant(QStringLiteral("invalid")));
        row("server text colour", "{\"theming\": {\"color-text\": \"#000000\"}}", "serverTextColor", QVariant(QStringLiteral("#ff000000")));
        row("server text colour empty", R"({"theming": {"color-text": ""}})", "serverTextColor", QVariant(QStringLiteral("invalid")));

        // group folders, subscription, client integration
        row("group folders", R"({"groupfolders": {"hasGroupFolders": true}})", "groupFoldersAvailable", yes);
        row("group folders as bool", R"({"groupfolders": true})", "groupFoldersAvailable", no);
        row("valid subscription", R"({"support": {"hasValidSubscription": true}})", "serverHasValidSubscription", yes);
        row("enterprise channel", R"({"support": {"desktopEnterpriseChannel": "enterprise"}})", "desktopEnterpriseChannel",
            QVariant(QStringLiteral("enterprise")));
        row("enterprise channel absent", R"({"support": {"hasValidSubscription": true}})", "desktopEnterpriseChannel",
            QVariant(QStringLiteral("stable")));
        row("client integration", R"({"client_integration": {"app": {}}})", "serverHasClientIntegration", yes);
        row("client integration empty", R"({"client_integration": {}})", "serverHasClientIntegration", no);
        row("client integration as list", R"({"client_integration": ["app"]})", "serverHasClientIntegration", no);
    }

    void testGetters()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, getter);
        QFETCH(QVariant, expected);
        QVERIFY2(getters().contains(getter), qPrintable(getter));
        const QVariant actual = getters().value(getter)(Capabilities(fixture(json.constData())));
        QCOMPARE(actual.metaType(), expected.metaType());
        QCOMPARE(actual, expected);
    }

    void testSizesAndCountsOutOfRange_data()
    {
        QTest::addColumn<RangeRow>("row");

        // Outside its range a value counts as not given (0), with a warning.
        const QString chunk = QStringLiteral("maxChunkSize");
        const QString parallel = QStringLiteral("maxConcurrentChunkUploads");
        QTest::newRow("max chunk size absent")
            << RangeRow{.json = R"({"files": {"chunked_upload": {}}})", .getter = chunk, .expected = qint64(0)};
        QTest::newRow("max chunk size 0") << RangeRow{.json = R"({"files": {"chunked_upload": {"max_size": 0}}})",
            .getter = chunk, .expected = qint64(0), .warns = true};
        QTest::newRow("max chunk size negative") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_size": -1}}})", .getter = chunk, .expected = qint64(0),
            .warns = true};
        QTest::newRow("max chunk size beyond 64 bits") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_size": 1e30}}})", .getter = chunk, .expected = qint64(0),
            .warns = true};
        QTest::newRow("max chunk size 2^63") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_size": 9223372036854775808}}})", .getter = chunk,
            .expected = qint64(0), .warns = true};
        QTest::newRow("max chunk size as text beyond 64 bits") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_size": "99999999999999999999"}}})", .getter = chunk,
            .expected = qint64(0), .warns = true};
        QTest::newRow("max chunk size 1") << RangeRow{.json = R"({"files": {"chunked_upload": {"max_size": 1}}})",
            .getter = chunk, .expected = qint64(1)};
        QTest::newRow("max chunk size largest") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_size": 9223372036854775807}}})", .getter = chunk,
            .expected = std::numeric_limits<qint64>::max()};
        QTest::newRow("parallel count absent")
            << RangeRow{.json = R"({"files": {"chunked_upload": {}}})", .getter = parallel, .expected = 0};
        QTest::newRow("parallel count 0") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_parallel_count": 0}}})", .getter = parallel, .expected = 0,
            .warns = true};
        QTest::newRow("parallel count negative") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_parallel_count": -3}}})", .getter = parallel, .expected = 0,
            .warns = true};
        QTest::newRow("parallel count beyond int") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_parallel_count": 4294967297}}})", .getter = parallel,
            .expected = 0, .warns = true};
        QTest::newRow("parallel count 1") << RangeRow{
            .json = R"({"files": {"chunked_upload": {"max_parallel_count": 1}}})", .getter = parallel, .expected = 1};
        // Share expiry: days an int holds, never negative; beyond that they would wrap.
        QTest::newRow("expiry days beyond int") << RangeRow{
            .json = R"({"files_sharing": {"public": {"expire_date": {"days": 4294967303}}}})",
            .getter = QStringLiteral("sharePublicLinkExpireDateDays"), .expected = 0, .warns = true};
        QTest::newRow("internal expiry days beyond int as double") << RangeRow{
            .json = R"({"files_sharing": {"public": {"expire_date_internal": {"days": 1e12}}}})",
            .getter = QStringLiteral("shareInternalExpireDateDays"), .expected = 0, .warns = true};
        QTest::newRow("remote expiry days negative") << RangeRow{
            .json = R"({"files_sharing": {"public": {"expire_date_remote": {"days": -2}}}})",
            .getter = QStringLiteral("shareRemoteExpireDateDays"), .expected = 0, .warns = true};
        QTest::newRow("expiry days largest int") << RangeRow{
            .json = R"({"files_sharing": {"public": {"expire_date": {"days": 2147483647}}}})",
            .getter = QStringLiteral("sharePublicLinkExpireDateDays"), .expected = std::numeric_limits<int>::max()};
        QTest::newRow("expiry days 0") << RangeRow{
            .json = R"({"files_sharing": {"public": {"expire_date": {"days": 0}}}})",
            .getter = QStringLiteral("sharePublicLinkExpireDateDays"), .expected = 0};
    }

    void testSizesAndCountsOutOfRange()
    {
        QFETCH(RangeRow, row);
        TestUtils::LogCapture log(capabilitiesCategory);
        const QVariant actual = getters().value(row.getter)(Capabilities(fixture(row.json.constData())));
        QCOMPARE(actual, row.expected);
        QCOMPARE(log.count(QStringLiteral("outside its range")), row.warns ? 1 : 0);
        if (row.warns) {
            QCOMPARE(log.matching(QStringLiteral("outside its range")).first().type, QtWarningMsg);
        }
    }

    // The availability check reads the version as text, the version getter as a number.
    void testEncryptionVersion_data()
    {
        QTest::addColumn<EncryptionRow>("row");

        const QString minor = QStringLiteral("Didn't understand version scheme (minor), E2EE disabled ");
        const QString major = QStringLiteral("Didn't understand version scheme (major), E2EE disabled ");
        QTest::newRow("absent") << EncryptionRow{.json = R"({"core": {}})", .version = 1.0};
        QTest::newRow("disabled")
            << EncryptionRow{.json = R"({"end-to-end-encryption": {"enabled": false, "api-version": "2.0"}})"};
        QTest::newRow("enabled absent")
            << EncryptionRow{.json = R"({"end-to-end-encryption": {"api-version": "2.0"}})"};
        QTest::newRow("enabled, no version") << EncryptionRow{.json = R"({"end-to-end-encryption": {"enabled": true}})",
            .available = true, .version = 1.0};
        QTest::newRow("version 2.0") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "2.0"}})", .available = true,
            .version = 2.0};
        QTest::newRow("version 1.2.3") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "1.2.3"}})", .available = true};
        QTest::newRow("version 0.9") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "0.9"}})", .version = 0.9,
            .message = QStringLiteral("Incompatible E2EE API version: \"0.9\""), .level = QtInfoMsg};
        QTest::newRow("version 1") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "1"}})", .version = 1.0,
            .message = minor + QStringLiteral("\"1\""), .level = QtWarningMsg};
        QTest::newRow("version 1.x") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "1.x"}})",
            .message = minor + QStringLiteral("\"1.x\""), .level = QtWarningMsg};
        QTest::newRow("version v2.0") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "v2.0"}})",
            .message = major + QStringLiteral("\"v2.0\""), .level = QtWarningMsg};
        QTest::newRow("version empty") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": ""}})",
            .message = major + QStringLiteral("\"\""), .level = QtWarningMsg};
        QTest::newRow("version as number") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": 2}})", .version = 2.0,
            .message = minor + QStringLiteral("\"2\""), .level = QtWarningMsg};
        QTest::newRow("enabled as text") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": "true", "api-version": "2.1"}})", .available = true,
            .version = 2.1};
        QTest::newRow("section as list") << EncryptionRow{.json = R"({"end-to-end-encryption": [true]})"};
        // Text the number reader takes for special values names no version.
        QTest::newRow("version nan") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "nan"}})",
            .message = major + QStringLiteral("\"nan\""), .level = QtWarningMsg};
        QTest::newRow("version inf") << EncryptionRow{
            .json = R"({"end-to-end-encryption": {"enabled": true, "api-version": "inf"}})",
            .message = major + QStringLiteral("\"inf\""), .level = QtWarningMsg};
    }

    void testEncryptionVersion()
    {
        QFETCH(EncryptionRow, row);

        const Capabilities caps(fixture(row.json.constData()));
        TestUtils::LogCapture log(capabilitiesCategory, true);
        QCOMPARE(caps.clientSideEncryptionAvailable(), row.available);
        QCOMPARE(caps.clientSideEncryptionVersion(), row.version);
        const auto lines = log.lines();
        if (row.message.isEmpty()) {
            QCOMPARE(lines.size(), 0);
        } else {
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().message, row.message);
            QCOMPARE(lines.first().type, row.level);
        }
    }

    // The checksum type variable is read on every call, so the test sets it in-process.
    void testChecksumEnvironment_data()
    {
        QTest::addColumn<ChecksumEnvRow>("row");
        const char *md5First = R"({"checksums": {"supportedTypes": ["MD5", "SHA1"], "preferredUploadType": "SHA1"}})";
        QTest::newRow("variable replaces the server")
            << ChecksumEnvRow{.json = md5First, .env = "MD5", .preferred = "MD5", .upload = "MD5"};
        QTest::newRow("empty variable, supported types")
            << ChecksumEnvRow{.json = md5First, .env = "", .preferred = "", .upload = "MD5"};
        QTest::newRow("empty variable, no types")
            << ChecksumEnvRow{.json = "{}", .env = "", .preferred = "", .upload = ""};
        QTest::newRow("unknown name passed on")
            << ChecksumEnvRow{.json = "{}", .env = "SHA3-256", .preferred = "SHA3-256", .upload = "SHA3-256"};
    }

    void testChecksumEnvironment()
    {
        QFETCH(ChecksumEnvRow, row);
        const Capabilities caps(fixture(row.json.constData()));
        qputenv("TALLOWIN_CONTENT_CHECKSUM_TYPE", row.env);
        const QByteArray actualPreferred = caps.preferredUploadChecksumType();
        const QByteArray actualUpload = caps.uploadChecksumType();
        qunsetenv("TALLOWIN_CONTENT_CHECKSUM_TYPE");
        QCOMPARE(actualPreferred, row.preferred);
        QCOMPARE(actualUpload, row.upload);
        // Read on every call: without the variable the server's preference is back.
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
    }

    // TALLOWIN_CHUNKING_NG is read once per process: each value runs in its own child.
    void testChunkingNgOverride_data()
    {
        QTest::addColumn<QString>("env"); // "<unset>" for no variable
        QTest::addColumn<QString>("withServerYes"); // "1.0" from the server
        QTest::addColumn<QString>("withServerNo"); // no key
        QTest::newRow("0") << QStringLiteral("0") << QStringLiteral("false") << QStringLiteral("false");
        QTest::newRow("1") << QStringLiteral("1") << QStringLiteral("true") << QStringLiteral("true");
        QTest::newRow("yes") << QStringLiteral("yes") << QStringLiteral("true") << QStringLiteral("false");
        QTest::newRow("01") << QStringLiteral("01") << QStringLiteral("true") << QStringLiteral("false");
        QTest::newRow("empty") << QString() << QStringLiteral("true") << QStringLiteral("false");
        QTest::newRow("unset") << QStringLiteral("<unset>") << QStringLiteral("true") << QStringLiteral("false");
    }

    void testChunkingNgOverride()
    {
        QFETCH(QString, env);
        QFETCH(QString, withServerYes);
        QFETCH(QString, withServerNo);
        const QString name = QStringLiteral("TALLOWIN_CHUNKING_NG");
        if (!TestUtils::inChildProcess()) {
            const bool unset = env == QLatin1String("<unset>");
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testChunkingNgOverride:") + QTest::currentDataTag(),
                unset ? QMap<QString, QString>() : QMap<QString, QString> { { name, env } },
                unset ? QStringList { name } : QStringList()));
            return;
        }
        const Capabilities serverYes(fixture(R"({"dav": {"chunking": "1.0"}})"));
        const Capabilities serverNo(fixture(R"({"dav": {"chunking": "0.9"}})"));
        QCOMPARE(serverYes.chunkingNg(), withServerYes == QLatin1String("true"));
        QCOMPARE(serverNo.chunkingNg(), withServerNo == QLatin1String("true"));

        // Fixed at first use: a later change of the environment is not seen.
        qputenv("TALLOWIN_CHUNKING_NG", env == QLatin1String("0") ? "1" : "0");
        QCOMPARE(serverYes.chunkingNg(), withServerYes == QLatin1String("true"));
        QCOMPARE(serverNo.chunkingNg(), withServerNo == QLatin1String("true"));
    }

    // TALLOWIN_UPLOAD_CONFLICT_FILES: set and not empty decides alone, as an integer.
    void testUploadConflictFilesOverride_data()
    {
        QTest::addColumn<QString>("env"); // "<unset>" for no variable
        QTest::addColumn<bool>("withServerTrue");
        QTest::addColumn<bool>("withServerAbsent");
        QTest::newRow("1") << QStringLiteral("1") << true << true;
        QTest::newRow("0") << QStringLiteral("0") << false << false;
        QTest::newRow("abc") << QStringLiteral("abc") << false << false;
        QTest::newRow("2") << QStringLiteral("2") << true << true;
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("unset") << QStringLiteral("<unset>") << true << false;
    }

    void testUploadConflictFilesOverride()
    {
        QFETCH(QString, env);
        QFETCH(bool, withServerTrue);
        QFETCH(bool, withServerAbsent);
        const QString name = QStringLiteral("TALLOWIN_UPLOAD_CONFLICT_FILES");
        if (!TestUtils::inChildProcess()) {
            const bool unset = env == QLatin1String("<unset>");
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testUploadConflictFilesOverride:") + QTest::currentDataTag(),
                unset ? QMap<QString, QString>() : QMap<QString, QString> { { name, env } },
                unset ? QStringList { name } : QStringList()));
            return;
        }
        const Capabilities serverTrue(fixture(R"({"uploadConflictFiles": true})"));
        const Capabilities serverAbsent(fixture(R"({"core": {}})"));
        QCOMPARE(serverTrue.uploadConflictFiles(), withServerTrue);
        QCOMPARE(serverAbsent.uploadConflictFiles(), withServerAbsent);

        qputenv("TALLOWIN_UPLOAD_CONFLICT_FILES", withServerAbsent ? "0" : "1");
        QCOMPARE(serverTrue.uploadConflictFiles(), withServerTrue);
        QCOMPARE(serverAbsent.uploadConflictFiles(), withServerAbsent);
    }

    void testAssistant_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("logged");
        auto row = [](const char *tag, const char *json, bool enabled, bool logged) {
            QTest::newRow(tag) << QByteArray(json) << enabled << logged;
        };
        row("absent", R"({"core": {}})", false, false);
        row("disabled", R"({"assistant": {"enabled": false, "version": "2.0.0"}})", false, false);
        row("1.0.9", R"({"assistant": {"enabled": true, "version": "1.0.9"}})", true, false);
        row("1.1", R"({"assistant": {"enabled": true, "version": "1.1"}})", true, false);
        row("1.0.10", R"({"assistant": {"enabled": true, "version": "1.0.10"}})", true, false);
        row("1.0.9.1", R"({"assistant": {"enabled": true, "version": "1.0.9.1"}})", true, false);
        row("1.0.8", R"({"assistant": {"enabled": true, "version": "1.0.8"}})", false, true);
        row("1.0", R"({"assistant": {"enabled": true, "version": "1.0"}})", false, true);
        row("version absent", R"({"assistant": {"enabled": true}})", false, true);
        row("version not a version", R"({"assistant": {"enabled": true, "version": "latest"}})", false, true);
    }

    void testAssistant()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, enabled);
        QFETCH(bool, logged);
        const Capabilities caps(fixture(json.constData()));
        TestUtils::LogCapture log(capabilitiesCategory, true);
        QCOMPARE(caps.vyAssistantEnabled(), enabled);
        QCOMPARE(log.lines().size(), logged ? 1 : 0);
        if (logged) {
            QCOMPARE(log.lines().first().type, QtInfoMsg);
            QCOMPARE(log.lines().first().message,
                QStringLiteral("The VY Assistant app only provides a direct link starting at 1.0.9."));
        }
    }

    // The settings' default channel is worked out on every call, also when the server
    // names a channel.
    void testEnterpriseChannelAsksSettingsEveryTime()
    {
        const Capabilities sent(fixture(R"({"support": {"desktopEnterpriseChannel": "beta"}})"));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.configfile"));
        QCOMPARE(sent.desktopEnterpriseChannel(), QStringLiteral("beta"));
        QCOMPARE(sent.desktopEnterpriseChannel(), QStringLiteral("beta"));
        QCOMPARE(log.count(QStringLiteral("Default update channel is")), 2);
    }

    void testFileActions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QStringList>("names"); // the "name" of each entry returned, in order

        auto row = [](const char *tag, const char *json, const char *mimeType, const QStringList &names) {
            QTest::newRow(tag) << QByteArray(json) << QString::fromLatin1(mimeType) << names;
        };
        auto app = [](const char *filters) {
            return QByteArray("{\"client_integration\": {\"app\": {\"context-menu\": [{\"name\": \"A\", "
                              "\"mimetype_filters\": \"")
                + filters + "\"}]}}}";
        };

        row("no client integration", "{}", "image/png", {});
        row("empty client integration", R"({"client_integration": {}})", "image/png", {});
        row("application without menu", R"({"client_integration": {"app": {"other": []}}})", "image/png", {});
        row("no filters", R"({"client_integration": {"app": {"context-menu": [{"name": "A"}]}}})", "image/png", { "A" });
        row("only commas", app(",,,").constData(), "text/plain", {});
        row("only blanks and commas", app(" , ").constData(), "text/plain", {});
        row("exact type", app("image/png").constData(), "image/png", { "A" });
        row("subtype contained", app("png").constData(), "image/png", { "A" });
        row("major type", app("image").constData(), "image/png", { "A" });
        row("other type", app("text/plain").constData(), "image/png", {});
        row("two matching filters", app("image/png,image").constData(), "image/png", { "A", "A" });
        row("one of two matches", app("text/plain, image/png").constData(), "image/png", { "A" });
        row("blank filter skipped", app("text/csv,  ").constData(), "image/png", {});
        row("other major type with slash", app("video/").constData(), "image/png", {});
        row("major type with slash", app("image/").constData(), "image/png", { "A" });
        row("case-sensitive", app("IMAGE/PNG").constData(), "image/png", {});
        row("parent type by inheritance", app("text/plain").constData(), "text/markdown", { "A" });
        row("applications in key order",
            R"({"client_integration": {
                   "zeta": {"context-menu": [{"name": "Z1"}, {"name": "Z2"}]},
                   "alpha": {"context-menu": [{"name": "A1"}]}}})",
            "image/png", { "A1", "Z1", "Z2" });
        row("context menu not a list", R"({"client_integration": {"app": {"context-menu": {"name": "A"}}}})", "image/png",
            {});
    }

    void testFileActions()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mimeType);
        QFETCH(QStringList, names);
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        QVERIFY2(type.isValid(), qPrintable(mimeType));

        const Capabilities caps(fixture(json.constData()));
        QStringList actual;
        const auto actions = caps.fileActionsByMimeType(type);
        for (const auto &entry : actions) {
            actual.append(entry.value(QStringLiteral("name")).toString());
        }
        QCOMPARE(actual, names);
    }

    void testFileActionsPassEntriesOn()
    {
        const Capabilities caps(fixture(R"({"client_integration": {"app": {"context-menu": [
            {"name": "Convert", "url": "/ocs/v2.php/apps/app/convert", "method": "POST", "icon": "/icon.svg",
             "mimetype_filters": "image/"}]}}})"));
        const auto actions = caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg")));
        QCOMPARE(actions.size(), 1);
        const QVariantMap expected = {
            { "name", QStringLiteral("Convert") },
            { "url", QStringLiteral("/ocs/v2.php/apps/app/convert") },
            { "method", QStringLiteral("POST") },
            { "icon", QStringLiteral("/icon.svg") },
            { "mimetype_filters", QStringLiteral("image/") },
        };
        QCOMPARE(actions.first(), expected);
    }

    void testFileActionsLogsWhenThereIsNoMenu()
    {
        const Capabilities caps(fixture(R"({"client_integration": {}})"));
        TestUtils::LogCapture log(capabilitiesCategory, true);
        QVERIFY(caps.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"))).isEmpty());
        QCOMPARE(log.messages(), QStringList { QStringLiteral("There is no context menu available in the capabilities.") });
    }

    void testDirectEditorRegistry()
    {
        const QMimeDatabase db;
        const QMimeType markdown = db.mimeTypeForName(QStringLiteral("text/markdown"));
        const QMimeType plain = db.mimeTypeForName(QStringLiteral("text/plain"));
        const QMimeType odt = db.mimeTypeForName(QStringLiteral("application/vnd.oasis.opendocument.text"));
        QVERIFY(markdown.isValid() && plain.isValid() && odt.isValid());

        DirectEditor text(QStringLiteral("text"), QStringLiteral("Text"));
        text.addMimetype("text/markdown");
        text.addOptionalMimetype("text/plain");
        DirectEditor office(QStringLiteral("office"), QStringLiteral("Office"));
        office.addMimetype("text/markdown");
        office.addMimetype("application/vnd.oasis.opendocument.text");
        office.addOptionalMimetype("text/plain");

        Capabilities caps(QVariantMap {});
        QCOMPARE(caps.getDirectEditorForMimetype(markdown), nullptr);
        const Capabilities before = caps;

        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&text);
        caps.addDirectEditor(&office);
        caps.addDirectEditor(&text);

        // First registered wins.
        QCOMPARE(caps.getDirectEditorForMimetype(markdown), &text);
        QCOMPARE(caps.getDirectEditorForMimetype(odt), &office);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(plain), &text);
        // A type only listed as optional is not an editor's main type, and the other way round.
        QCOMPARE(caps.getDirectEditorForMimetype(plain), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(markdown), nullptr);

        // Each copy keeps its own list.
        Capabilities copy = caps;
        DirectEditor late(QStringLiteral("late"), QStringLiteral("Late"));
        late.addMimetype("text/plain");
        copy.addDirectEditor(&late);
        QCOMPARE(copy.getDirectEditorForMimetype(plain), &late);
        QCOMPARE(caps.getDirectEditorForMimetype(plain), nullptr);
        Capabilities earlier = before;
        QCOMPARE(earlier.getDirectEditorForMimetype(markdown), nullptr);

        // Replacing a value leaves the editors alone.
        {
            QPointer<DirectEditor> watch(&office);
            Capabilities replaced = caps;
            replaced = Capabilities(QVariantMap {});
            QVERIFY(watch);
            QCOMPARE(replaced.getDirectEditorForMimetype(odt), nullptr);
        }
        QCOMPARE(caps.getDirectEditorForMimetype(odt), &office);
    }
};

QTEST_GUILESS_MAIN(TestCapabilities)
#include "test_capabilities.moc"
