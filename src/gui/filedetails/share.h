#pragma once

#include "account/account.h"
#include "filedetails/sharee.h"

#include <QFlags>
#include <QJsonDocument>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

namespace TWC {

class Folder;

enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

// The client's copy of one share the server knows for an item. Every change is a request of
// its own; the field changes, and its signal is emitted, only once the server accepted it.
// Held by shared pointer (rows of the share model, the manager's signals); its jobs deliver
// to it only while it lives.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(int shareType READ getShareType CONSTANT)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)
    Q_PROPERTY(SharePermissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(ShareePtr shareWith READ getShareWith CONSTANT)

public:
    // The server's share types; the negative ones are rows only the share model makes.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)
    using Permissions = SharePermissions;

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet = false,
        Permissions permissions = {}, ShareePtr shareWith = {});

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString getId() const { return _id; }
    [[nodiscard]] QString getUidOwner() const { return _uidOwner; }
    [[nodiscard]] QString uidFileOwner() const { return _uidFileOwner; }
    [[nodiscard]] QString getOwnerDisplayName() const { return _ownerDisplayName; }
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] ShareType getShareType() const { return _shareType; }
    [[nodiscard]] bool isPasswordSet() const { return _isPasswordSet; }
    [[nodiscard]] Permissions getPermissions() const { return _permissions; }
    [[nodiscard]] ShareePtr getShareWith() const { return _shareWith; }

    // User, group, e-mail, remote and room shares; not teams, not links.
    static bool isUserGroupShareType(int type);

public slots:
    void deleteShare();
    void setPermissions(TWC::SharePermissions permissions);
    void setPassword(const QString &password);

signals:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected slots:
    void slotOcsError(int statusCode, const QString &message);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private slots:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);

protected:
    // A job for this share whose failure reaches serverError.
    class OcsShareJob *newJob();

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

// Declares the sharing types under the names queued signals and QML values use
// ("TWC::SharePtr", "TWC::ShareePtr", "TWC::SharePermissions"); once is enough.
void registerShareMetaTypes();

// Whether the sync folder with the server path `remotePath` holds `path`.
[[nodiscard]] bool folderHoldsPath(const QString &remotePath, const QString &path);
// The account's sync folder with the longest server path that holds `path`, or null.
[[nodiscard]] Folder *folderHoldingPath(const AccountPtr &account, const QString &path);
// Makes every sync folder of the account that holds `path` look at it again on the server.
void scheduleRemoteRediscovery(const AccountPtr &account, const QString &path);

// The expiry date of an accepted change: the server's "expiration" when it answers one,
// else the date that was sent.
[[nodiscard]] QDate expireDateOfReply(const QJsonDocument &reply, const QVariant &sent);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SharePtr)
Q_DECLARE_METATYPE(TWC::SharePermissions)
