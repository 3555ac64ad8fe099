#pragma once

#include "filedetails/linkshare.h"
#include "filedetails/share.h"
#include "filedetails/usergroupshare.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSharing)
Q_DECLARE_LOGGING_CATEGORY(lcUserGroupShare)

// Fetches the shares of one server path and creates shares for one account; every reply
// becomes fresh share objects handed out through the signals. Owned by its share model (or
// the socket API); keeps no state between requests.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    // Asks first what was shared with the user on the path, so a reshare never grants more
    // than the user received.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    // A share of an encrypted folder: the recipient joins the folder's metadata first.
    void createE2eeShare(const QString &path, const ShareePtr &sharee, Share::Permissions permissions,
        const QString &password = {});

    [[nodiscard]] QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    [[nodiscard]] QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    [[nodiscard]] SharePtr parseShare(const QJsonObject &data) const;

    // The permissions a new share may get when the user received `received` on the item
    // (31 when nothing was received).
    [[nodiscard]] static Share::Permissions permittedPermissions(Share::Permissions wanted, int received);

signals:
    void shareCreated(TWC::SharePtr share);
    void linkShareCreated(QSharedPointer<TWC::LinkShare> share);
    void sharesFetched(const QList<TWC::SharePtr> &shares);
    void sharedWithMeFetched(const QList<TWC::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    AccountPtr _account;
};

} // namespace TWC
