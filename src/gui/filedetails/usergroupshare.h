#pragma once

#include "filedetails/share.h"

#include <QDate>

namespace TWC {

// A share with a user, group, e-mail address, remote user or room: a share with a recipient,
// a note and an expiry date.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note);

    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }

public slots:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

signals:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private slots:
    void slotNoteSet(const QJsonDocument &json, const QVariant &note);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

} // namespace TWC
