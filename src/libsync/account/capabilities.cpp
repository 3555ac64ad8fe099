/*
 * Reads the server's capability map, as nested QVariantMaps, and answers typed questions about it:
 * encryption, checksums, upload chunking, locking, file-name rules, push notifications, sharing,
 * user status, theming and file actions. Every getter walks a path of keys with mapAt, so an
 * absent or mistyped level yields an empty map and the getter falls back to false, zero, empty or
 * a stated default. Numeric limits pass through numberInRange, which turns out-of-range or
 * non-finite values into 0 with a warning. A few answers can be forced by environment variables
 * read once per process. Direct editors are added after construction, and the mimetype lookups
 * search them in the order they were added.
 */
#include "account/capabilities.h"

#include "config/configfile.h"
#include "account/directeditor.h"

#include <QLoggingCategory>
#include <QMimeType>
#include <QVersionNumber>

#include <cmath>
#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcServerCapabilities, "vantory.sync.server.capabilities", QtInfoMsg)

namespace {

    // The map below one key; absent keys and values of other types give an empty map, so
    // that a path of keys can always be walked to its end.
    QVariantMap mapAt(const QVariantMap &map, const QString &key)
    {
        return map.value(key).toMap();
    }

    // The server's version texts are compared as bytes, not as numbers: "10" counts as at
    // least "1.0", "1" does not.
    bool versionTextAtLeastOne(const QVariant &value)
    {
        // An absent key gives empty bytes, which sort below "1.0", so the feature reads as
        // unavailable.
        return value.toByteArray() >= QByteArrayLiteral("1.0");
    }

    // TALLOWIN_CHUNKING_NG: 0 and 1 force the decision, anything else leaves it to the
    // server. Read once per process; the static's initialisation is thread-safe.
    enum class ChunkingOverride { None, Off, On };

    ChunkingOverride chunkingNgOverride()
    {
        // Any value other than exactly "0" or "1", such as "true" or " 1", leaves the choice to
        // the server.
        static const ChunkingOverride value = [] {
            const QByteArray env = qgetenv("TALLOWIN_CHUNKING_NG");
            if (env == "0") {
                return ChunkingOverride::Off;
            }
            if (env == "1") {
                return ChunkingOverride::On;
            }
            return ChunkingOverride::None;
        }();
        return value;
    }

    struct UploadConflictOverride
    {
        bool set = false;
        int value = 0;
    };

    UploadConflictOverride uploadConflictFilesOverride()
    {
        static const UploadConflictOverride value = [] {
            UploadConflictOverride result;
            // Set but empty counts as unset; a set, non-numeric value counts as set and reads as
            // 0, which forces conflict files off.
            result.set = !qEnvironmentVariableIsEmpty("TALLOWIN_UPLOAD_CONFLICT_FILES");
            result.value = qEnvironmentVariableIntValue("TALLOWIN_UPLOAD_CONFLICT_FILES");
            return result;
        }();
        return value;
    }

    // A number the server announces, from minimum to maximum; 0 (as for an absent key) when
    // it lies outside, with a warning. JSON numbers too large for 64 bits arrive as doubles,
    // whose unchecked conversion would be undefined.
    qint64 numberInRange(const QVariant &value, qint64 minimum, qint64 maximum, const char *key)
    {
        // An absent key gives 0 without a warning; only present but unusable values are logged.
        if (!value.isValid()) {
            return 0;
        }
        bool ok = false;
        qint64 number = 0;
        // Only floating values need the bounds check; for other types the ok flag of toLongLong
        // already rejects text and numbers that overflow. Fractions truncate toward zero: 2.9
        // gives 2.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double d = value.toDouble();
            // 2^63 is the first double beyond the range of qint64.
            ok = std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
            number = ok ? static_cast<qint64>(d) : 0;
        } else {
            number = value.toLongLong(&ok);
        }
        if (!ok || number < minimum || number > maximum) {
            qCWarning(lcServerCapabilities) << "Ignoring" << key << "outside its range:" << value;
            return 0;
        }
        return number;
    }

    // A size or count: from 1 to maximum.
    qint64 positiveCount(const QVariant &value, qint64 maximum, const char *key)
    {
        // With a minimum of 1, a server value of 0 or below warns and yields 0, the same as an
        // absent key.
        return numberInRange(value, 1, maximum, key);
    }

    // The days until a share expires: a number of days an int holds, never negative.
    int expireDays(const QVariantMap &expireDate, const char *key)
    {
        // The cast cannot overflow, since the accepted range stops at int's maximum.
        return static_cast<int>(
            numberInRange(expireDate.value(QStringLiteral("days")), 0, std::numeric_limits<int>::max(), key));
    }

} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::isValid() const
{
    // A map with no keys at all is invalid; any key at all makes it valid.
    return !_capabilities.isEmpty();
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::notificationsAvailable() const
{
    // Both the notifications key and its ocs-endpoints entry must be present; neither value is
    // read.
    return _capabilities.contains(QStringLiteral("notifications"))
        && mapAt(_capabilities, QStringLiteral("notifications")).contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("security_guard"))) {
        return false;
    }
    const auto securityGuard = mapAt(_capabilities, QStringLiteral("security_guard"));
    if (!securityGuard.contains(QStringLiteral("diagnostics"))) {
        return false;
    }
    // Only a present diagnostics entry that converts to true enables reporting.
    return securityGuard.value(QStringLiteral("diagnostics")).toBool();
}

// ---- end-to-end encryption ------------------------------------------------------------------

bool Capabilities::clientSideEncryptionAvailable() const
{
    if (!_capabilities.contains(QStringLiteral("end-to-end-encryption"))) {
        return false;
    }
    const auto e2ee = mapAt(_capabilities, QStringLiteral("end-to-end-encryption"));
    if (!e2ee.value(QStringLiteral("enabled"), false).toBool()) {
        return false;
    }

    // A missing api-version defaults to "1.0", so an enabled section without one counts as
    // supported.
    const QByteArray version = e2ee.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const QList<QByteArray> parts = version.split('.');

    bool ok = false;
    // Examples: "1.2" gives major 1 and minor 2 and passes; "0.9" parses but fails major >= 1;
    // "x.1" fails the major parse.
    const int major = parts.isEmpty() ? 0 : parts.at(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    ok = false;
    const int minor = parts.size() < 2 ? 0 : parts.at(1).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    if (major >= 1 && minor >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
    return false;
}

double Capabilities::clientSideEncryptionVersion() const
{
    if (!_capabilities.contains(QStringLiteral("end-to-end-encryption"))) {
        // With no encryption section the version reads 1.0, while a section that is present but
        // disabled reads 0.0.
        return 1.0;
    }
    const auto e2ee = mapAt(_capabilities, QStringLiteral("end-to-end-encryption"));
    if (!e2ee.value(QStringLiteral("enabled"), false).toBool()) {
        return 0.0;
    }
    // Text such as "nan" or "inf" reads as a number too, but names no version.
    bool ok = false;
    const double version = e2ee.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toDouble(&ok);
    // "2.0" gives 2.0; text that is not a number gives 0.0.
    return ok && std::isfinite(version) ? version : 0.0;
}

// ---- checksums ------------------------------------------------------------------------------

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const auto types = mapAt(_capabilities, QStringLiteral("checksums")).value(QStringLiteral("supportedTypes")).toList();
    for (const auto &type : types) {
        // Entries keep the server's order and are not filtered or deduplicated.
        list.append(type.toByteArray());
    }
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // Set but empty still overrides the server: that is how a user asks for no preference.
    if (qEnvironmentVariableIsSet("TALLOWIN_CONTENT_CHECKSUM_TYPE")) {
        return qEnvironmentVariable("TALLOWIN_CONTENT_CHECKSUM_TYPE").toUtf8();
    }
    // When the server names no preferred type, SHA1 is assumed.
    return mapAt(_capabilities, QStringLiteral("checksums"))
        .value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1"))
        .toString()
        .toUtf8();
}

QByteArray Capabilities::uploadChecksumType() const
{
    // Since the preferred type defaults to SHA1, the supported list is reached only when the
    // environment variable is set empty or the server sends a value that reads as empty.
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const QList<QByteArray> supported = supportedChecksumTypes();
    if (!supported.isEmpty()) {
        return supported.first();
    }
    return {};
}

// ---- WebDAV, chunked and bulk upload --------------------------------------------------------

bool Capabilities::chunkingNg() const
{
    // The environment override wins over anything the server announces.
    switch (chunkingNgOverride()) {
    case ChunkingOverride::Off:
        return false;
    case ChunkingOverride::On:
        return true;
    case ChunkingOverride::None:
        break;
    }
    return versionTextAtLeastOne(mapAt(_capabilities, QStringLiteral("dav")).value(QStringLiteral("chunking")));
}

bool Capabilities::bulkUpload() const
{
    return versionTextAtLeastOne(mapAt(_capabilities, QStringLiteral("dav")).value(QStringLiteral("bulkupload")));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    // An absent key reads as false, meaning parallel chunk upload is not disabled.
    return mapAt(_capabilities, QStringLiteral("dav")).value(QStringLiteral("chunkingParallelUploadDisabled")).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto codes = mapAt(_capabilities, QStringLiteral("dav"))
                           .value(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"))
                           .toList();
    for (const auto &code : codes) {
        // Entries that are not numbers become 0 rather than being dropped.
        list.append(code.toInt());
    }
    return list;
}

qint64 Capabilities::maxChunkSize() const
{
    // Path files, chunked_upload, max_size; 0, negative or overflowing values warn and give 0.
    return positiveCount(mapAt(mapAt(_capabilities, QStringLiteral("files")), QStringLiteral("chunked_upload"))
                             .value(QStringLiteral("max_size")),
        std::numeric_limits<qint64>::max(), "max_size");
}

int Capabilities::maxConcurrentChunkUploads() const
{
    // Capped at int's maximum so the cast keeps the value exactly.
    return static_cast<int>(
        positiveCount(mapAt(mapAt(_capabilities, QStringLiteral("files")), QStringLiteral("chunked_upload"))
                          .value(QStringLiteral("max_parallel_count")),
            std::numeric_limits<int>::max(), "max_parallel_count"));
}

// ---- file locking and private links ---------------------------------------------------------

bool Capabilities::filesLockAvailable() const
{
    return versionTextAtLeastOne(mapAt(_capabilities, QStringLiteral("files")).value(QStringLiteral("locking")));
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionTextAtLeastOne(
        mapAt(_capabilities, QStringLiteral("files")).value(QStringLiteral("api-feature-lock-type")));
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return mapAt(_capabilities, QStringLiteral("files")).value(QStringLiteral("privateLinks")).toBool();
}

// ---- file-name rules and upload conflicts ---------------------------------------------------

QString Capabilities::invalidFilenameRegex() const
{
    // An absent entry gives an empty pattern.
    return mapAt(_capabilities, QStringLiteral("dav")).value(QStringLiteral("invalidFilenameRegex")).toString();
}

QStringList Capabilities::blacklistedFiles() const
{
    return mapAt(_capabilities, QStringLiteral("files")).value(QStringLiteral("blacklisted_files")).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return mapAt(_capabilities, QStringLiteral("files")).value(QStringLiteral("forbidden_filenames")).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return mapAt(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_characters"))
        .toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return mapAt(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_basenames"))
        .toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return mapAt(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_extensions"))
        .toStringList();
}

bool Capabilities::uploadConflictFiles() const
{
    const UploadConflictOverride env = uploadConflictFilesOverride();
    if (env.set) {
        // Any nonzero number enables conflict files, 0 or unparsable text disables them, whatever
        // the server says.
        return env.value != 0;
    }
    // This flag is read at the top level of the map, not under files or dav.
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

// ---- push notifications ---------------------------------------------------------------------

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push"))) {
        return {};
    }
    // Only the three known names set flags and other entries are ignored; a section listing none
    // of them yields no types, which Account's setup treats as push being unavailable.
    const QStringList types = mapAt(_capabilities, QStringLiteral("notify_push")).value(QStringLiteral("type")).toStringList();
    PushNotificationTypes result;
    if (types.contains(QStringLiteral("files"))) {
        result |= PushNotificationType::Files;
    }
    if (types.contains(QStringLiteral("activities"))) {
        result |= PushNotificationType::Activities;
    }
    if (types.contains(QStringLiteral("notifications"))) {
        result |= PushNotificationType::Notifications;
    }
    return result;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    const QString url = mapAt(mapAt(_capabilities, QStringLiteral("notify_push")), QStringLiteral("endpoints"))
                            .value(QStringLiteral("websocket"))
                            .toString();
    // An absent websocket entry gives an empty URL.
    return QUrl(url, QUrl::TolerantMode);
}

// ---- sharing --------------------------------------------------------------------------------

namespace {

    QVariantMap sharing(const QVariantMap &capabilities)
    {
        return mapAt(capabilities, QStringLiteral("files_sharing"));
    }

    QVariantMap publicSharing(const QVariantMap &capabilities)
    {
        return mapAt(sharing(capabilities), QStringLiteral("public"));
    }

} // namespace

bool Capabilities::shareAPI() const
{
    const auto filesSharing = sharing(_capabilities);
    if (!filesSharing.contains(QStringLiteral("api_enabled"))) {
        // Servers from before the switch existed always had the API.
        return true;
    }
    return filesSharing.value(QStringLiteral("api_enabled")).toBool();
}

bool Capabilities::sharePublicLink() const
{
    const auto filesSharing = sharing(_capabilities);
    if (!filesSharing.contains(QStringLiteral("public"))) {
        // With no public section at all, public links count as allowed without consulting
        // shareAPI; once the section exists, both the API switch and its enabled flag are needed.
        return true;
    }
    return shareAPI() && mapAt(filesSharing, QStringLiteral("public")).value(QStringLiteral("enabled")).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return publicSharing(_capabilities).value(QStringLiteral("upload")).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return publicSharing(_capabilities).value(QStringLiteral("supports_upload_only")).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return mapAt(publicSharing(_capabilities), QStringLiteral("password"))
        .value(QStringLiteral("askForOptionalPassword"))
        .toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return mapAt(publicSharing(_capabilities), QStringLiteral("password")).value(QStringLiteral("enforced")).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return mapAt(publicSharing(_capabilities), QStringLiteral("expire_date")).value(QStringLiteral("enforced")).toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    // Days come from expire_date.days and are 0 when absent or outside 0 to int's maximum.
    return expireDays(mapAt(publicSharing(_capabilities), QStringLiteral("expire_date")), "public link expiry days");
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    // Internal and remote expiry settings are read inside the public section, not beside it.
    return mapAt(publicSharing(_capabilities), QStringLiteral("expire_date_internal"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return expireDays(mapAt(publicSharing(_capabilities), QStringLiteral("expire_date_internal")), "internal share expiry days");
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return mapAt(publicSharing(_capabilities), QStringLiteral("expire_date_remote"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return expireDays(mapAt(publicSharing(_capabilities), QStringLiteral("expire_date_remote")), "remote share expiry days");
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return publicSharing(_capabilities).value(QStringLiteral("multiple")).toBool();
}

bool Capabilities::shareResharing() const
{
    return sharing(_capabilities).value(QStringLiteral("resharing")).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    // An absent entry gives 0 permissions.
    return sharing(_capabilities).value(QStringLiteral("default_permissions"), 0).toInt();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    // Path files_sharing, sharebymail, password, enabled; any missing level reads as disabled.
    return mapAt(mapAt(sharing(_capabilities), QStringLiteral("sharebymail")), QStringLiteral("password"))
        .value(QStringLiteral("enabled"))
        .toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return mapAt(mapAt(sharing(_capabilities), QStringLiteral("sharebymail")), QStringLiteral("password"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

// ---- user status and assistant --------------------------------------------------------------

bool Capabilities::userStatus() const
{
    if (!_capabilities.contains(QStringLiteral("user_status"))) {
        return false;
    }
    // The section alone is not enough; its enabled entry must also be true.
    return mapAt(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("enabled"), false).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    // Emoji and busy support count only while user status itself is enabled.
    return userStatus()
        && mapAt(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("supports_emoji"), false).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus()
        && mapAt(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("supports_busy"), false).toBool();
}

bool Capabilities::vyAssistantEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("assistant"))) {
        return false;
    }
    const auto assistant = mapAt(_capabilities, QStringLiteral("assistant"));
    if (!assistant.value(QStringLiteral("enabled")).toBool()) {
        return false;
    }
    // Older versions of the app have no page the client could link to.
    const auto version = QVersionNumber::fromString(assistant.value(QStringLiteral("version")).toString());
    // An absent or unparsable version gives a null QVersionNumber, which compares below 1.0.9;
    // "1.0.10" passes because components compare as numbers.
    if (QVersionNumber::compare(version, QVersionNumber(1, 0, 9)) >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The VY Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

// ---- theming colours ------------------------------------------------------------------------

QVariantMap Capabilities::serverThemingMap() const
{
    return mapAt(_capabilities, QStringLiteral("theming"));
}

QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color"))) {
        return {};
    }
    // Text QColor cannot parse gives an invalid colour, which updateServerColors ignores.
    return QColor(theming.value(QStringLiteral("color")).toString());
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color-text"))) {
        return {};
    }
    return QColor(theming.value(QStringLiteral("color-text")).toString());
}

// ---- group folders, subscription, update channel and client integration ---------------------

bool Capabilities::groupFoldersAvailable() const
{
    return mapAt(_capabilities, QStringLiteral("groupfolders")).value(QStringLiteral("hasGroupFolders"), false).toBool();
}

bool Capabilities::serverHasValidSubscription() const
{
    return mapAt(_capabilities, QStringLiteral("support")).value(QStringLiteral("hasValidSubscription"), false).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    // The default channel comes from a fresh ConfigFile on each call.
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    return mapAt(_capabilities, QStringLiteral("support"))
        .value(QStringLiteral("desktopEnterpriseChannel"), defaultChannel)
        .toString();
}

bool Capabilities::serverHasClientIntegration() const
{
    // Any non-empty client_integration section counts, whatever its content.
    return !mapAt(_capabilities, QStringLiteral("client_integration")).isEmpty();
}

QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &fileMimeType) const
{
    // QVariantMap iterates in ascending key order, which fixes the order of the applications.
    QVariantList contextMenu;
    const auto integrations = mapAt(_capabilities, QStringLiteral("client_integration"));
    // Iterating a QVariantMap yields its values; each app's context-menu list is appended in turn.
    for (const auto &integration : integrations) {
        const auto app = integration.toMap();
        if (app.contains(QStringLiteral("context-menu"))) {
            contextMenu.append(app.value(QStringLiteral("context-menu")).toList());
        }
    }

    QList<QVariantMap> actions;
    if (contextMenu.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return actions;
    }

    const QString mimeTypeName = fileMimeType.name();
    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << mimeTypeName;

    for (const auto &item : std::as_const(contextMenu)) {
        const auto entry = item.toMap();
        const QString filterText = entry.value(QStringLiteral("mimetype_filters")).toString();
        // An entry without filters is offered for every type, once.
        if (filterText.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << entry;
            actions.append(entry);
            continue;
        }

        // An entry is listed once per filter that matches; the file-actions window relies on
        // the server's filters, not on this list being free of repeats. Blank pieces filter
        // nothing in: a list of only those offers the action for no type rather than for all.
        const QStringList pieces = filterText.split(QLatin1Char(','));
        for (const auto &piece : pieces) {
            const QString filter = piece.trimmed();
            if (filter.isEmpty()) {
                continue;
            }
            // "image/" names a major type; its empty last part would be found in every name.
            const QString lastPart = filter.mid(filter.lastIndexOf(QLatin1Char('/')) + 1);
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << lastPart << filter;
            const bool inheritsFilter = fileMimeType.inherits(filter);
            qCDebug(lcServerCapabilities) << mimeTypeName << "inherits" << filter << "?" << inheritsFilter;

            // Example: file type "image/png" with filter "foo/png" matches through its last part
            // "png"; with filter "image/svg" a file of type "image/svg+xml" matches by prefix.
            const bool matches = mimeTypeName.startsWith(filter) || mimeTypeName.contains(filter) || inheritsFilter
                || (!lastPart.isEmpty()
                    && (mimeTypeName.startsWith(lastPart) || mimeTypeName.contains(lastPart)
                        || fileMimeType.inherits(lastPart)));
            if (matches) {
                qCDebug(lcServerCapabilities) << "Found file action:" << entry;
                actions.append(entry);
            }
        }
    }
    return actions;
}

// ---- direct editors -------------------------------------------------------------------------

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    // Null pointers are ignored; the same editor added twice is kept twice.
    if (directEditor) {
        _directEditors.append(directEditor);
    }
}

DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    // When several editors claim a type, the one added first wins.
    for (auto *editor : std::as_const(_directEditors)) {
        if (editor->hasMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    // Optional mimetypes are searched separately, also first-added first.
    for (auto *editor : std::as_const(_directEditors)) {
        if (editor->hasOptionalMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

} // namespace TWC
