/*
 * Talks to the server's user status API: it reads the user's status and the predefined statuses,
 * sets the online state and the message, and clears the message. Support flags come from the
 * account's capabilities once, at construction. Every request first gets the account through
 * account(), which gives nothing when the account is gone or has no credentials, and the request
 * is then not sent and no signal follows. Each kind of request keeps a pointer to its running job,
 * cleared when the reply comes, which the start methods use to refuse a second request. Replies
 * update the cached _userStatus and emit signals; serverUserStatusChanged comes only when the
 * online state changed.
 */
#include "services/ocsuserstatusconnector.h"

#include "account/account.h"
#include "ocs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "vantory.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {

    const QString baseUrl()
    {
        return QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    }

    const QString userStatusBaseUrl()
    {
        return baseUrl() + QStringLiteral("/user_status");
    }

    UserStatus::OnlineStatus stringToUserOnlineStatus(const QString &status)
    {
        static const QHash<QString, UserStatus::OnlineStatus> statuses {
            { QStringLiteral("online"), UserStatus::OnlineStatus::Online },
            { QStringLiteral("dnd"), UserStatus::OnlineStatus::DoNotDisturb },
            { QStringLiteral("away"), UserStatus::OnlineStatus::Away },
            { QStringLiteral("busy"), UserStatus::OnlineStatus::Busy },
            { QStringLiteral("offline"), UserStatus::OnlineStatus::Offline },
            { QStringLiteral("invisible"), UserStatus::OnlineStatus::Invisible },
        };
        // Unknown values map to Online. The caller lowercases first, so "DND" gives DoNotDisturb,
        // and an empty string gives Online.
        return statuses.value(status, UserStatus::OnlineStatus::Online);
    }

    QString onlineStatusToString(UserStatus::OnlineStatus status)
    {
        switch (status) {
        case UserStatus::OnlineStatus::Online:
            return QStringLiteral("online");
        case UserStatus::OnlineStatus::DoNotDisturb:
            return QStringLiteral("dnd");
        case UserStatus::OnlineStatus::Away:
            return QStringLiteral("away");
        case UserStatus::OnlineStatus::Busy:
            return QStringLiteral("busy");
        case UserStatus::OnlineStatus::Offline:
            return QStringLiteral("offline");
        case UserStatus::OnlineStatus::Invisible:
            return QStringLiteral("invisible");
        }
        // Reached only for a value outside the listed cases.
        return QStringLiteral("online");
    }

    QJsonObject dataOf(const QJsonDocument &json)
    {
        // Any missing level gives an empty object, so every later lookup falls to its default.
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    }

    ClearAt jsonToClearAt(const QJsonObject &object)
    {
        ClearAt clearAt;
        // A missing type counts as "period". A period with no time gives 0 seconds, and an end-of
        // with no time gives "day".
        const auto type = object.value(QLatin1String("type")).toString(QStringLiteral("period"));
        if (type == QLatin1String("period")) {
            clearAt.type = ClearAtType::Period;
            clearAt.period = object.value(QLatin1String("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            clearAt.type = ClearAtType::EndOf;
            clearAt.endof = object.value(QLatin1String("time")).toString(QStringLiteral("day"));
        } else {
            // An unknown type returns the ClearAt as it was default-constructed.
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt)
    {
        if (!clearAt) {
            return QJsonValue(QJsonValue::Null);
        }
        // Converted to seconds since the epoch from the local current time, so a Period counts
        // from the moment the request is built.
        return QJsonValue(OcsUserStatusConnector::clearAtTimestamp(*clearAt, QDateTime::currentDateTime()));
    }

} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(QSharedPointer<Account> account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    // Q_ASSERT checks only in debug builds.
    Q_ASSERT(account);
    const auto capabilities = account->capabilities();
    // A snapshot: capability changes after construction are not seen by this connector.
    _userStatusSupported = capabilities.userStatus();
    _userStatusEmojisSupported = capabilities.userStatusSupportsEmoji();
    _userStatusBusySupported = capabilities.userStatusSupportsBusy();
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

QSharedPointer<Account> OcsUserStatusConnector::account() const
{
    // The connector holds the account weakly and does not keep it alive.
    const auto account = _account.toStrongRef();
    if (!account) {
        qCInfo(lcOcsUserStatusConnector) << "The account is gone, no request sent";
        return {};
    }
    // An account gets its network access with its credentials; before them nothing can be sent.
    if (!account->credentials()) {
        qCInfo(lcOcsUserStatusConnector) << "The account has no credentials yet, no request sent";
        return {};
    }
    return account;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";

    // Unsupported status gets an error signal, whereas a missing account or missing credentials
    // ends silently in account().
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }

    startFetchUserStatusJob();
}

// The requests have no parent: each holds the account, and the last one to end may take the
// account, and with it this connector, along. A child of the connector would then be deleted a
// second time by the connector while its own deletion runs. A request ends and deletes itself;
// a connector that goes first only loses the answer, as its connections end with it.
void OcsUserStatusConnector::startFetchUserStatusJob()
{
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    const auto account = this->account();
    if (!account) {
        return;
    }

    _getUserStatusJob = new JsonApiJob(account, userStatusBaseUrl());
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

UserStatus OcsUserStatusConnector::userStatusFromReply(const QJsonDocument &json)
{
    const auto data = dataOf(json);
    Optional<ClearAt> clearAt;
    const auto clearAtValue = data.value(QLatin1String("clearAt"));
    // A clearAt that is present and not null becomes a Timestamp; a value that is not a number
    // gives timestamp 0.
    if (data.contains(QLatin1String("clearAt")) && !clearAtValue.isNull()) {
        ClearAt value;
        value.type = ClearAtType::Timestamp;
        value.timestamp = clearAtValue.isDouble() ? static_cast<quint64>(clearAtValue.toInteger()) : 0;
        clearAt = value;
    }
    // Message and icon are trimmed, the status is lowercased before lookup, and
    // messageIsPredefined is false when absent.
    return UserStatus(data.value(QLatin1String("messageId")).toString(),
        data.value(QLatin1String("message")).toString().trimmed(), data.value(QLatin1String("icon")).toString().trimmed(),
        stringToUserOnlineStatus(data.value(QLatin1String("status")).toString().toLower()),
        data.value(QLatin1String("messageIsPredefined")).toBool(false), clearAt);
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    // A job is done once it has reported; it deletes itself only later, and a caller asking
    // again in answer to this reply must not be turned away as if it still ran.
    _getUserStatusJob = nullptr;
    logResponse(QStringLiteral("user status fetched"), json, statusCode);

    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        emit error(Error::CouldNotFetchUserStatus);
        return;
    }

    // The old state is taken before replacement so that a change can be detected below.
    const auto oldOnlineState = _userStatus.state();
    _userStatus = userStatusFromReply(json);

    // userStatusFetched comes on every 200 reply, serverUserStatusChanged only when the state
    // differs.
    emit userStatusFetched(_userStatus);

    if (oldOnlineState != _userStatus.state()) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStausesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    const auto account = this->account();
    if (!account) {
        return;
    }

    _getPredefinedStausesJob = new JsonApiJob(account, baseUrl() + QStringLiteral("/predefined_statuses"));
    connect(_getPredefinedStausesJob, &JsonApiJob::jsonReceived, this,
        &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStausesJob->start();
}

UserStatus OcsUserStatusConnector::predefinedStatusFromJson(const QJsonObject &object)
{
    Optional<ClearAt> clearAt;
    const auto clearAtValue = object.value(QLatin1String("clearAt"));
    // Only an object clearAt is parsed; a missing value or any other type leaves no clearAt.
    if (clearAtValue.isObject()) {
        clearAt = jsonToClearAt(clearAtValue.toObject());
    }
    // Predefined statuses are always built as Online and predefined, with placeholder values for
    // missing fields.
    return UserStatus(object.value(QLatin1String("id")).toString(QStringLiteral("no-id")),
        object.value(QLatin1String("message")).toString(QStringLiteral("No message")),
        object.value(QLatin1String("icon")).toString(QStringLiteral("no-icon")), UserStatus::OnlineStatus::Online,
        true, clearAt);
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    _getPredefinedStausesJob = nullptr;
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);

    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        emit error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }

    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // Data that is not an array ends the reply without any signal.
    if (!data.isArray()) {
        return;
    }
    QList<UserStatus> statuses;
    const auto elements = data.toArray();
    for (const auto &element : elements) {
        // Entries that are not objects are skipped.
        if (element.isObject()) {
            statuses.append(predefinedStatusFromJson(element.toObject()));
        }
    }
    emit predefinedStatusesFetched(statuses);
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }

    // While either request runs, the whole call is dropped with no signal.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }

    // The state is sent only when it differs from the last known one, while the message is always
    // sent, so one call starts one or two requests.
    if (userStatus.state() != _userStatus.state()) {
        setUserStatusOnlineStatus(userStatus.state());
    }
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    // There is no running-job check here; the guard in setUserStatus is what keeps this request
    // single.
    const auto account = this->account();
    if (!account) {
        return;
    }
    _setOnlineStatusJob = new JsonApiJob(account, userStatusBaseUrl() + QStringLiteral("/status"));
    _setOnlineStatusJob->setVerb(JsonApiJob::Verb::Put);
    QJsonObject body;
    body.insert(QStringLiteral("statusType"), onlineStatusToString(onlineStatus));
    _setOnlineStatusJob->setBody(QJsonDocument(body));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    // Predefined messages send only messageId and clearAt; custom ones send icon, message and
    // clearAt.
    if (userStatus.messagePredefined()) {
        setUserStatusMessagePredefined(userStatus);
        return;
    }
    setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    Q_ASSERT(userStatus.messagePredefined());
    const auto account = this->account();
    if (!account) {
        return;
    }
    _setMessageJob = new JsonApiJob(account, userStatusBaseUrl() + QStringLiteral("/message/predefined"));
    _setMessageJob->setVerb(JsonApiJob::Verb::Put);
    QJsonObject body;
    body.insert(QStringLiteral("messageId"), userStatus.id());
    // Sent as JSON null when the status has no clearAt.
    body.insert(QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()));
    _setMessageJob->setBody(QJsonDocument(body));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    Q_ASSERT(!userStatus.messagePredefined());
    // Checked for every custom message, whether or not it has an icon. On failure only the error
    // is emitted, and a state request already started still runs.
    if (!_userStatusEmojisSupported) {
        emit error(Error::EmojisNotSupported);
        return;
    }
    const auto account = this->account();
    if (!account) {
        return;
    }
    _setMessageJob = new JsonApiJob(account, userStatusBaseUrl() + QStringLiteral("/message/custom"));
    _setMessageJob->setVerb(JsonApiJob::Verb::Put);
    QJsonObject body;
    const auto icon = userStatus.icon();
    // An empty icon is sent as JSON null rather than an empty string.
    body.insert(QStringLiteral("statusIcon"), icon.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(icon));
    body.insert(QStringLiteral("message"), userStatus.message());
    body.insert(QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()));
    _setMessageJob->setBody(QJsonDocument(body));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    _setOnlineStatusJob = nullptr;
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    // std::exchange reads and resets the flag in one step, so the deferred read-back runs once,
    // and it runs even when this reply failed.
    if (std::exchange(_readBackAfterOnlineStatusSet, false)) {
        fetchUserStatus();
    }

    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }

    const auto oldOnlineState = _userStatus.state();
    // Only the state is taken from the reply; a missing or unknown status field reads as Online.
    _userStatus.setState(userStatusFromReply(json).state());

    // Both set replies emit userStatusSet, so a call that sent state and message gets it twice.
    emit userStatusSet();

    if (oldOnlineState != _userStatus.state()) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    _setMessageJob = nullptr;
    logResponse(QStringLiteral("Message set"), json, statusCode);

    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }

    // The whole status is read back, as the server may have changed more than the message. The
    // two requests run side by side: a read before the state's answer may show the old state.
    if (_setOnlineStatusJob) {
        _readBackAfterOnlineStatusSet = true;
    } else {
        fetchUserStatus();
    }

    // Emitted before the read-back answers, so _userStatus still holds the previous message at
    // this point.
    emit userStatusSet();
}

void OcsUserStatusConnector::clearMessage()
{
    const auto account = this->account();
    if (!account) {
        return;
    }
    // Sends DELETE on user_status/message; there is no support check and no running-job check.
    _clearMessageJob = new JsonApiJob(account, userStatusBaseUrl() + QStringLiteral("/message"));
    _clearMessageJob->setVerb(JsonApiJob::Verb::Delete);
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    _clearMessageJob = nullptr;
    logResponse(QStringLiteral("Message cleared"), json, statusCode);

    if (statusCode != 200) {
        emit error(Error::CouldNotClearMessage);
        return;
    }

    // Only the state is kept. Id, message, icon and clearAt are reset locally, with no read-back.
    const auto state = _userStatus.state();
    _userStatus = UserStatus();
    _userStatus.setState(state);

    emit messageCleared();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    return _userStatusBusySupported;
}

qint64 OcsUserStatusConnector::clearAtTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    switch (clearAt.type) {
    case ClearAtType::Period:
        // A period of 3600 gives the time one hour after now.
        return now.addSecs(clearAt.period).toSecsSinceEpoch();
    case ClearAtType::EndOf:
        if (clearAt.endof == QLatin1String("day")) {
            // The next local midnight: at 15:00 on a Tuesday this gives Wednesday 00:00.
            return QDateTime(now.date().addDays(1), QTime(0, 0)).toSecsSinceEpoch();
        }
        if (clearAt.endof == QLatin1String("week")) {
            const auto date = now.date();
            // dayOfWeek runs from Monday = 1 to Sunday = 7, and 8 minus it is added. A Wednesday
            // (3) gets +5, which is the next Monday 00:00. A Sunday gets +1, and a Monday gets +7,
            // the following Monday.
            return QDateTime(date.addDays(7 - date.dayOfWeek() + 1), QTime(0, 0)).toSecsSinceEpoch();
        }
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt.endof;
        // An unknown end-of value gives the current time.
        return now.toSecsSinceEpoch();
    case ClearAtType::Timestamp:
        // A timestamp already in seconds is passed on unchanged.
        return static_cast<qint64>(clearAt.timestamp);
    }
    // Reached only for a type outside the listed cases.
    return now.toSecsSinceEpoch();
}

void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    // At debug level only, with the full reply body.
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode
                                      << "Json:" << json;
}

} // namespace TWC

#include "moc_ocsuserstatusconnector.cpp"
