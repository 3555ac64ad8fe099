#pragma once

#include "accounts/ocsjob.h"
#include "filedetails/share.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace TWC {

// One request to the server's shares endpoint: lists, creates, changes or deletes shares.
// Made without a parent by its user, given one operation, and deleted after the reply. An
// update carries the value it sent back with its answer, so the caller updates its own copy
// without reading the reply.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    void getShares(const QString &path = {}, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setName(const QString &shareId, const QString &name);
    void setLabel(const QString &shareId, const QString &label);
    void setPermissions(const QString &shareId, Share::Permissions permissions);
    void setHideDownload(const QString &shareId, bool hideDownload);
    void setPublicUpload(const QString &shareId, bool publicUpload);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    // The permissions go out as "permissions" so that the share gets the set the manager
    // computed, not the server's default.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});

signals:
    void shareJobFinished(QJsonDocument reply, QVariant value);

private slots:
    void jobDone(QJsonDocument reply);

private:
    void update(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
};

} // namespace TWC
