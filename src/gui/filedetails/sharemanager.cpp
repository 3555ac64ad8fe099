/*
 * Talks to the server's OCS sharing API for one account and turns its JSON replies into share
 * objects. Each public request creates an OcsShareJob, connects its finish signal to a slot and
 * its error signal to `slotOcsError`, then starts it; the slot parses `ocs.data` and emits the
 * result. `createShare` chains two requests: it first looks up what was shared with the user on
 * the path, then creates the share with capped permissions. `createE2eeShare` first adds the
 * recipient to the encrypted folder's metadata and only then enters `createShare`. Debug dumps of
 * replies go through a filter that masks secret values.
 */
#include "filedetails/sharemanager.h"

#include "filedetails/ocssharejob.h"
#include "folders/folder.h"
#include "propagation/updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace TWC {

// Both categories default to info, so their qCDebug lines appear only when debug output is turned
// on.
Q_LOGGING_CATEGORY(lcSharing, "vantory.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "vantory.gui.usergroupshare", QtInfoMsg)

namespace {
    // Used both as the default "received" value when no matching share is found and as the
    // `wanted` value that means "take whatever was received".
    constexpr int allPermissions = 31;

    // A missing `ocs` or `data` key yields an undefined value, which callers turn into an empty
    // array or object, so a malformed reply parses to no shares rather than failing.
    QJsonValue ocsData(const QJsonDocument &reply)
    {
        return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    }

    // Replies carry what opens a share to anybody who reads the log: a password, and a link's
    // token and address (which holds the token). The debug dump leaves every value of them out.
    bool isSecretKey(const QString &key)
    {
        return key == QLatin1String("password") || key == QLatin1String("token") || key == QLatin1String("url");
    }

    // Recurses through arrays and objects. For example, {"ocs":{"data":[{"token":"x"}]}} becomes
    // {"ocs":{"data":[{"token":"<hidden>"}]}}.
    QJsonValue withoutSecrets(const QJsonValue &value)
    {
        if (value.isArray()) {
            QJsonArray out;
            for (const auto &item : value.toArray()) {
                out.append(withoutSecrets(item));
            }
            return out;
        }
        if (value.isObject()) {
            QJsonObject out;
            const auto object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                // A secret key is masked whole, even when its value is itself an object or array.
                out.insert(it.key(), isSecretKey(it.key()) ? QJsonValue(QStringLiteral("<hidden>")) : withoutSecrets(it.value()));
            }
            return out;
        }
        // Strings, numbers, booleans and null pass through unchanged.
        return value;
    }

    // Goes through QVariant so a numeric field is also read as text: an id sent as the number 42
    // gives "42", where QJsonValue::toString would give an empty string.
    QString anyText(const QJsonObject &data, const QString &key)
    {
        return data.value(key).toVariant().toString();
    }

    // A null or missing expiration gives an invalid QDate, which the model reads as "no expiry".
    // Text that does not match the format also gives an invalid date.
    QDate expireDateOf(const QJsonObject &data)
    {
        const auto value = data.value(QLatin1String("expiration"));
        if (!value.isString()) {
            return {};
        }
        return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    }

    // The share's `share_type` number is cast straight to the sharee type.
    ShareePtr shareeOf(const QJsonObject &data)
    {
        return ShareePtr::create(data.value(QLatin1String("share_with")).toString(),
            data.value(QLatin1String("share_with_displayname")).toString(),
            static_cast<Sharee::Type>(data.value(QLatin1String("share_type")).toInt()));
    }
}

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void ShareManager::fetchShares(const QString &path)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getSharedWithMe(path);
}

// Shares the created-slot with the secure file drop variant, so the 403 password check applies to
// both.
void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createSecureFileDropLinkShare(path, name, password);
}

// Worked cases: wanted 31, received 17 gives 17; wanted 3, received 17 gives 3 & 17 = 1; wanted 3,
// received 31 (nothing received) gives 3.
Share::Permissions ShareManager::permittedPermissions(Share::Permissions wanted, int received)
{
    if (static_cast<int>(wanted) == allPermissions) {
        return static_cast<Share::Permissions>(received);
    }
    if (received != allPermissions) {
        return wanted & static_cast<Share::Permissions>(received);
    }
    return wanted;
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    // Arguments are captured by value because the lambda runs only after the lookup reply arrives,
    // when the caller's references are gone.
    connect(job, &OcsShareJob::shareJobFinished, this, [=, this](const QJsonDocument &reply) {
        // When no entry matches the path, the wanted permissions pass through unchanged.
        int received = allPermissions;
        const auto shares = ocsData(reply).toArray();
        for (const auto &share : shares) {
            const auto object = share.toObject();
            // If several entries match, the last one decides the received permissions.
            if (object.value(QLatin1String("file_target")).toString() == path) {
                received = object.value(QLatin1String("permissions")).toInt();
            }
        }
        auto createJob = new OcsShareJob(_account);
        connect(createJob, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
        connect(createJob, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
        // The second job is created only on a successful lookup. A failed lookup reports through
        // slotOcsError, and no share is created.
        createJob->createShare(path, shareType, shareWith, permittedPermissions(permissions, received), password);
    });
    // This lookup starts the chain; the real creation happens in the lambda above.
    job->getSharedWithMe(path);
}

void ShareManager::createE2eeShare(const QString &path, const ShareePtr &sharee, Share::Permissions permissions,
    const QString &password)
{
    // The folder whose server path holds the item, the innermost one: another folder of the
    // account has a different journal and metadata.
    auto folder = folderHoldingPath(_account, path);
    // Without a sync folder there is no journal or metadata to update, so the request fails at
    // once with code 0.
    if (!folder) {
        qCWarning(lcUserGroupShare) << "No sync folder of the account holds" << path;
        emit serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto job = new UpdateE2eeFolderUsersMetadataJob(_account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Add, path, sharee->shareWith(), sharee->displayName(), QSslCertificate(QByteArray()), this);
    // Carries the sharee, permissions and password across the asynchronous job to its finish slot.
    job->setUserData({ sharee, static_cast<int>(permissions), password });
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

// Found through sender(), so it works only as the slot of that job's finished signal; a direct
// call logs and returns.
void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    auto job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare) << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    // Disconnecting first makes sure a repeated finished signal cannot start a second share
    // creation.
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    const auto userData = job->userData();
    // Without the sharee nothing can be shared, so code -1 is reported.
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        emit serverError(-1, tr("Error"));
        return;
    }
    // Any status other than 200 stops here, and no share is created on the server.
    if (statusCode != 200) {
        emit serverError(statusCode, message);
        return;
    }
    // Goes through createShare, so the reshare permission cap applies to encrypted shares as well.
    createShare(job->path(), static_cast<Share::ShareType>(userData.sharee->type()), userData.sharee->shareWith(),
        static_cast<Share::Permissions>(userData.permissions), userData.password);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    emit sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    emit sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A 403 return code means the server wants a password; no share is parsed, and the view is
    // asked for one instead.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(ocsData(reply).toObject());
    emit linkShareCreated(share);
    // The share's path is then scheduled for remote rediscovery.
    scheduleRemoteRediscovery(_account, share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto share = parseShare(ocsData(reply).toObject());
    emit shareCreated(share);
    scheduleRemoteRediscovery(_account, share->path());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

// Each entry is dispatched on `share_type`: link, user or group, or any other kind.
QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    qCDebug(lcSharing) << "Shares reply" << QJsonDocument(withoutSecrets(reply.object()).toObject()).toJson(QJsonDocument::Compact);
    const auto data = ocsData(reply).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << data.size() << "shares";

    QList<SharePtr> shares;
    for (const auto &value : data) {
        const auto object = value.toObject();
        const int type = object.value(QLatin1String("share_type")).toInt();
        if (type == Share::TypeLink) {
            shares.append(parseLinkShare(object));
        } else if (Share::isUserGroupShareType(type)) {
            shares.append(parseUserGroupShare(object));
        } else {
            shares.append(parseShare(object));
        }
    }
    qCDebug(lcSharing) << "Sending" << shares.size() << "shares";
    return shares;
}

// The link is picked in this order: the reply's `url` field; for servers older than 8.0.0,
// public.php with service=files and t=<token>; otherwise index.php/s/<token>. For example, token
// "abc" on a newer server without `url` gives the account URL plus "index.php/s/abc".
QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const auto token = data.value(QLatin1String("token")).toString();
    QUrl link;
    if (data.contains(QLatin1String("url"))) {
        link = QUrl(data.value(QLatin1String("url")).toString());
    } else if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    } else {
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token);
    }
    // The download-hiding flag is on only when `hide_download` is exactly 1.
    return QSharedPointer<LinkShare>::create(_account, anyText(data, QStringLiteral("id")), data.value(QLatin1String("uid_owner")).toString(),
        data.value(QLatin1String("uid_file_owner")).toString(), data.value(QLatin1String("displayname_owner")).toString(),
        data.value(QLatin1String("path")).toString(), data.value(QLatin1String("name")).toString(), token,
        static_cast<Share::Permissions>(data.value(QLatin1String("permissions")).toInt()), data.value(QLatin1String("share_with")).isString(),
        link, expireDateOf(data), data.value(QLatin1String("note")).toString(), data.value(QLatin1String("label")).toString(),
        data.value(QLatin1String("hide_download")).toInt() == 1);
}

// A non-empty `password` field counts as password-protected; the value itself is not kept.
QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    return QSharedPointer<UserGroupShare>::create(_account, anyText(data, QStringLiteral("id")), anyText(data, QStringLiteral("uid_owner")),
        anyText(data, QStringLiteral("uid_file_owner")), anyText(data, QStringLiteral("displayname_owner")),
        data.value(QLatin1String("path")).toString(), static_cast<Share::ShareType>(data.value(QLatin1String("share_type")).toInt()),
        !data.value(QLatin1String("password")).toString().isEmpty(),
        static_cast<Share::Permissions>(data.value(QLatin1String("permissions")).toInt()), shareeOf(data), expireDateOf(data),
        data.value(QLatin1String("note")).toString());
}

// Fallback for share types that are neither link nor user or group: no note, expiry or link
// fields.
SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    return SharePtr::create(_account, anyText(data, QStringLiteral("id")), anyText(data, QStringLiteral("uid_owner")),
        anyText(data, QStringLiteral("uid_file_owner")), anyText(data, QStringLiteral("displayname_owner")),
        data.value(QLatin1String("path")).toString(), static_cast<Share::ShareType>(data.value(QLatin1String("share_type")).toInt()),
        !data.value(QLatin1String("password")).toString().isEmpty(),
        static_cast<Share::Permissions>(data.value(QLatin1String("permissions")).toInt()), shareeOf(data));
}

} // namespace TWC

#include "moc_sharemanager.cpp"
