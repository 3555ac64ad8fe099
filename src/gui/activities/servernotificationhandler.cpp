/*
 * Fetches an account's server notifications once and turns them into activity rows.
 * startFetchNotifications checks the account and its notifications capability, then sends a JSON
 * request carrying the stored ETag as If-None-Match. A 200 answer's ETag is saved back on the
 * account state, and the list goes to slotNotificationsReceived. That builds one Activity per
 * entry, adds reply and dismiss links, collects recent calls, and emits both lists and
 * jobFinished. Each outcome of slotNotificationsReceived, and every refused start, ends in
 * deleteLater, so a handler serves a single fetch.
 */
#include "activities/servernotificationhandler.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "ocs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TWC {

Q_LOGGING_CATEGORY(lcServerNotification, "vantory.gui.servernotification", QtInfoMsg)

namespace {

    // A call notification older than this no longer rings.
    constexpr qint64 callFreshSeconds = 119;

} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

void ServerNotificationHandler::setClock(std::function<QDateTime()> now)
{
    // An empty function brings back the system UTC clock, so _clock is never left uncallable.
    _clock = now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); };
}

bool ServerNotificationHandler::startFetchNotifications()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    // Only valid capabilities can rule the fetch out. While they are not yet known, the request is
    // sent anyway.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationJob = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"), this);
    connect(_notificationJob.data(), &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob.data(), &JsonApiJob::etagResponseHeaderReceived, this,
        &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    // The stored ETag lets the server answer 304 when nothing changed since the last fetch.
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a 200 answer's ETag is stored, so a failed answer never replaces the last good one.
    if (statusCode != 200) {
        return;
    }
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    if (AccountState *state = _accountState.data()) {
        state->setNotificationsEtagResponseHeader(value);
    }
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200 && statusCode != 304) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        deleteLater();
        emit jobFinished();
        return;
    }
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        deleteLater();
        emit jobFinished();
        return;
    }
    // Only a 304 means "nothing new": a server that sends no ETag still has notifications.
    AccountState *state = _accountState.data();
    const QByteArray storedEtag = state ? state->notificationsEtagResponseHeader() : QByteArray();
    // An ETag already processed by this handler means the same list again. An empty ETag never
    // counts as a match, so every list without one is processed.
    if (!_processedEtag.isEmpty() && _processedEtag == storedEtag) {
        qCInfo(lcServerNotification) << "Notifications ETag header is the same as before, no new notifications.";
        deleteLater();
        emit jobFinished();
        return;
    }
    _processedEtag = storedEtag;

    const AccountPtr account = state ? state->account() : AccountPtr();
    const QUrl accountUrl = account ? account->url() : QUrl();
    ActivityList notifications;
    ActivityList calls;
    const QJsonArray data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const auto &value : data) {
        const QJsonObject element = value.toObject();
        Activity a = Activity::fromActivityJson(element, account);
        a.type = Activity::NotificationType;
        // The notification id replaces the activity id and is the id the dismiss request uses. If
        // notification_id is missing, toInteger gives 0.
        a.id = element.value(QLatin1String("notification_id")).toInteger();

        if (element.contains(QLatin1String("subjectRichParameters"))) {
            const QJsonObject parameters = element.value(QLatin1String("subjectRichParameters")).toObject();
            for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
                a.subjectRichParameters.insert(it.key(), QVariant::fromValue(RichSubjectParameter::fromJson(it.value().toObject())));
            }
        }
        if (element.contains(QLatin1String("shouldNotify"))) {
            const QJsonValue shouldNotify = element.value(QLatin1String("shouldNotify"));
            // A present but non-boolean shouldNotify counts as true. An absent one leaves the
            // Activity's own value.
            a.shouldNotify = shouldNotify.isBool() ? shouldNotify.toBool() : true;
        }

        if (a.objectType == QLatin1String("chat") || a.objectType == QLatin1String("call")
            || a.objectType == QLatin1String("room")) {
            const QJsonValue objectIdValue = element.value(QLatin1String("object_id"));
            // object_id may come as a string or a number. For a chat, "tok/456" gives conversation
            // token "tok" and message id "456". split always yields at least one part, so first()
            // has a value.
            const QString objectId = objectIdValue.isString() ? objectIdValue.toString()
                                                              : QString::number(objectIdValue.toInteger());
            const QStringList parts = objectId.split(QLatin1Char('/'));
            ActivityLink reply;
            reply.label = tr("Reply");
            reply.verb = "REPLY";
            reply.primary = true;
            a.talkNotificationData.conversationToken = parts.first();
            if (a.objectType == QLatin1String("chat") && parts.size() > 1) {
                a.talkNotificationData.messageId = parts.last();
            } else {
                qCInfo(lcServerNotification) << "Replying directly to chat conversation"
                                             << a.talkNotificationData.conversationToken
                                             << "will not be possible because the notification doesn't contain the message ID.";
            }
            const auto user = a.subjectRichParameters.value(QStringLiteral("user"));
            if (user.isValid()) {
                // For a call from a known user, Reply is not the primary action and goes after the
                // server's own links. Otherwise it is put first.
                if (a.objectType == QLatin1String("call")) {
                    reply.primary = false;
                }
                a.talkNotificationData.userAvatar = accountUrl.toString() + QStringLiteral("/index.php/avatar/")
                    + user.value<RichSubjectParameter>().id + QStringLiteral("/128");
            }
            // Calls with no date, or dated at most 119 seconds before the clock, are also reported
            // as incoming calls. A call 90 s old rings; one 150 s old does not.
            if (a.objectType == QLatin1String("call")
                && (!a.dateTime.isValid() || a.dateTime.secsTo(_clock()) <= callFreshSeconds)) {
                calls.append(a);
            }
            if (reply.primary) {
                a.links.prepend(reply);
            } else {
                a.links.append(reply);
            }
        }

        // Dismiss is added only when no other action exists, and never for remote shares.
        if (a.objectType != QLatin1String("remote_share") && a.links.isEmpty()) {
            ActivityLink dismiss;
            dismiss.label = tr("Dismiss");
            dismiss.verb = "DELETE";
            dismiss.primary = true;
            a.links.append(dismiss);
        }

        a.link = Activity::resolveLink(element.value(QLatin1String("link")).toString(), accountUrl);
        notifications.append(a);
    }

    // Both lists are emitted even when empty, followed by jobFinished, before the handler deletes
    // itself.
    emit newNotificationList(notifications);
    emit newIncomingCallsList(calls);
    emit jobFinished();
    deleteLater();
}

} // namespace TWC

#include "moc_servernotificationhandler.cpp"
