// The per-account services set up from the capabilities: push notifications, user status,
// client status reporting and the direct editors.

#include "account/account.h"

#include "services/clientstatusreporting.h"
#include "account/directeditor.h"
#include "ocs/jsonapijob.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"
#include "services/userstatusconnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

// ---- per-account services --------------------------------------------------------------

void Account::trySetupPushNotifications()
{
    // Stopped first so that a reconnect pending from an earlier loss does not fire while setting
    // up afresh, or after the server stopped offering push.
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";

    // The object is created once and kept; later calls only run setup() again, so the connections
    // are never made twice.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);

        connect(_pushNotifications, &PushNotifications::ready, this, [this]() {
            // A successful connection cancels any reconnect timer that disablePushNotifications
            // started.
            _pushNotificationsReconnectTimer.stop();
            emit pushNotificationsReady(sharedFromThis());
        });
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::disablePushNotifications);
    }
    _pushNotifications->setup();
}

void Account::disablePushNotifications()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications) {
        return;
    }
    // The object is kept for the next attempt; an already running timer is left alone so its
    // countdown is not restarted by repeated failures.
    if (!_pushNotifications->isReady()) {
        emit pushNotificationsDisabled(sharedFromThis());
    }
    if (!_pushNotificationsReconnectTimer.isActive()) {
        _pushNotificationsReconnectTimer.start();
    }
}

void Account::setupUserStatusConnector()
{
    // Each call builds a new connector and drops the account's reference to the previous one; both
    // the fetched and the cleared signal end in the single userStatusChanged.
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this]() {
        emit userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this]() {
        emit userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    // The fetch starts only after the connections exist, so its first result reaches the account's
    // signals.
    _userStatusConnector->fetchUserStatus();
}

void Account::trySetupClientStatusReporting()
{
    // Switching the capability off destroys the reporter; switching it on keeps an existing one
    // rather than recreating it.
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    // Without a reporter, that is while the capability is off, a status is silently dropped.
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

// ---- direct editors --------------------------------------------------------------------

void Account::fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag)
{
    if (directEditingUrl.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }

    // The URL only says that the server offers direct editing; the list has a fixed place.
    if (directEditingETag != _directEditorsEtag) {
        auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
        connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
        job->start();
    }
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    // Missing levels give empty objects, so a malformed reply adds no editors and raises no error.
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto editors = data.value(QStringLiteral("editors")).toObject();

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const auto editor = it.value().toObject();
        const QString id = editor.value(QStringLiteral("id")).toString();
        const QString name = editor.value(QStringLiteral("name")).toString();
        // Editors lacking an id or a name are skipped; their mimetypes are never read.
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }

        auto directEditor = new DirectEditor(id, name);
        const auto mimeTypes = editor.value(QStringLiteral("mimetypes")).toArray();
        for (const auto &mimeType : mimeTypes) {
            // Mimetypes are stored as Latin-1 bytes, as DirectEditor takes them.
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        const auto optionalMimeTypes = editor.value(QStringLiteral("optionalMimetypes")).toArray();
        for (const auto &mimeType : optionalMimeTypes) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        // Each editor sits in two lists: the account's, from which dropDirectEditors deletes them,
        // and the capabilities', which the mimetype lookups search.
        _directEditors.append(directEditor);
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::dropDirectEditors()
{
    // Later, so that a caller still holding an editor of the old capabilities can finish.
    for (auto editor : std::as_const(_directEditors)) {
        editor->deleteLater();
    }
    // The capabilities' own pointers are not cleared here; setCapabilities replaces that object
    // right after this call.
    _directEditors.clear();
}

} // namespace TWC
