/*
 * Holds the client's copy of one share and sends each change as its own OcsShareJob. A field is
 * updated, and its signal emitted, only from the job's finished slot, using the value the job
 * sent. Errors reach serverError, except for passwords, which have their own error signal. Free
 * helpers find an account's sync folders that hold a server path, queue them to rediscover it
 * after a delete, and read the expiry date out of a reply.
 */
#include "filedetails/share.h"

#include "accounts/accountstate.h"
#include "filedetails/ocssharejob.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QJsonObject>

namespace TWC {

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, ShareePtr shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{
    // Called by every constructor; the static inside makes the registration run once.
    registerShareMetaTypes();
}

bool Share::isUserGroupShareType(int type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

OcsShareJob *Share::newJob()
{
    // Created without a parent; the finished-signal connection is the caller's to add.
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::deleteShare()
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::setPermissions(SharePermissions permissions)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions);
}

void Share::setPassword(const QString &password)
{
    // Not newJob: password failures go to passwordSetError instead of serverError.
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // The sent text decides: an empty password counts as removed.
    _isPasswordSet = !value.toString().isEmpty();
    emit passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    emit passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    // Every sync folder of the account holding the share's path is queued to look at it again.
    scheduleRemoteRediscovery(_account, _path);
    emit shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = static_cast<Permissions>(value.toInt());
    emit permissionsSet();
}

void registerShareMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<SharePtr>("TWC::SharePtr");
        qRegisterMetaType<ShareePtr>("TWC::ShareePtr");
        qRegisterMetaType<SharePermissions>("TWC::SharePermissions");
        return true;
    }();
    Q_UNUSED(registered)
}

bool folderHoldsPath(const QString &remotePath, const QString &path)
{
    if (!path.startsWith(remotePath)) {
        return false;
    }
    // A prefix alone is not enough: "/Docs" holds "/Docs" and "/Docs/a" but not "/Docsx"; a
    // remotePath ending in "/" holds any path it prefixes.
    return path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/')) || path.at(remotePath.size()) == QLatin1Char('/');
}

Folder *folderHoldingPath(const AccountPtr &account, const QString &path)
{
    Folder *best = nullptr;
    const auto &folders = FolderMan::instance()->map();
    for (auto *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account || !folderHoldsPath(folder->remotePath(), path)) {
            continue;
        }
        // The longest remote path wins: for "/Docs/a", "/Docs" beats "/".
        if (!best || folder->remotePath().size() > best->remotePath().size()) {
            best = folder;
        }
    }
    return best;
}

void scheduleRemoteRediscovery(const AccountPtr &account, const QString &path)
{
    const auto &folders = FolderMan::instance()->map();
    for (auto *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account) {
            continue;
        }
        const auto remote = folder->remotePath();
        if (!folderHoldsPath(remote, path)) {
            continue;
        }
        // Strips the folder's remote path with its trailing slash: if that is "/Docs/", the path
        // "/Docs/a/b" becomes "a/b".
        folder->journalDb().schedulePathForRemoteDiscovery(path.mid(folder->remotePathTrailingSlash().size()));
        folder->scheduleThisFolderSoon();
    }
}

QDate expireDateOfReply(const QJsonDocument &reply, const QVariant &sent)
{
    const auto expiration = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("expiration"));
    if (expiration.isString()) {
        // The reply's text is parsed as date and time, keeping the date; text in any other form
        // yields an invalid QDate.
        return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    }
    // If the reply has no string, the date that went out is used.
    return sent.toDate();
}

} // namespace TWC

#include "moc_share.cpp"
