#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QMimeType;

namespace TWC {

class DirectEditor;

// The push channels a server announces under "notify_push" / "type". Scoped, so that the
// short member names stay out of the namespace.
enum class PushNotificationType {
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// The client's read-only view of what the server announces about itself. A plain value
// built from the "capabilities" object of the server's OCS reply; every getter walks that
// map again, so a copy taken by a job keeps answering from the reply it was built from.
//
// The direct-editor list only refers to editors: copies share the pointers, and neither
// copying nor destroying a Capabilities touches the editors themselves.
class TWC_SYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    bool isValid() const;
    bool hasActivities() const;
    bool notificationsAvailable() const;
    bool isClientStatusReportingEnabled() const;

    // End-to-end encryption
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    // Checksums
    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;

    // WebDAV, chunked and bulk upload
    bool chunkingNg() const;
    bool bulkUpload() const;
    bool chunkingParallelUploadDisabled() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;

    // File locking and private links
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    bool privateLinkPropertyAvailable() const;

    // File-name rules and upload conflicts, passed on exactly as the server sends them
    QString invalidFilenameRegex() const;
    QStringList blacklistedFiles() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenameExtensions() const;
    bool uploadConflictFiles() const;

    // Push notifications
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;

    // Sharing
    bool shareAPI() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;

    // User status and assistant
    bool userStatus() const;
    bool userStatusSupportsEmoji() const;
    bool userStatusSupportsBusy() const;
    bool vyAssistantEnabled() const;

    // Theming colours
    QVariantMap serverThemingMap() const;
    QColor serverColor() const;
    QColor serverTextColor() const;

    // Group folders, subscription, update channel and client integration
    bool groupFoldersAvailable() const;
    bool serverHasValidSubscription() const;
    QString desktopEnterpriseChannel() const;
    bool serverHasClientIntegration() const;
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &fileMimeType) const;

    // Direct editors, in registration order
    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    QVariantMap _capabilities;
    QList<DirectEditor *> _directEditors;
};

} // namespace TWC
