/*
 * A public link share: the Share base plus the link, token, name, note, label, expiry date and
 * hide-download flag the server holds for it. Its readers return the stored fields. Its writers
 * are slots, and each has a private slot that takes a reply and a value in the shape of
 * OcsShareJob's shareJobFinished, beside a notify signal the QML properties listen to. Upload and
 * directory listing are not fields of their own; they are read from the inherited permission
 * flags.
 */
#pragma once

#include "filedetails/share.h"

#include <QDate>
#include <QUrl>

namespace TWC {

// A public link share: a share without recipient, with its link, token and link settings.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note,
        const QString &label, bool hideDownload);

    [[nodiscard]] QUrl getLink() const { return _link; }
    [[nodiscard]] QUrl getDirectDownloadLink() const;
    // Upload is the Create flag (4) of the inherited permissions; with Read|Create, value 5, this
    // and getShowFileListing are both true.
    [[nodiscard]] bool getPublicUpload() const { return _permissions.testFlag(SharePermissionCreate); }
    // Listing is the Read flag (1), so a share holding only Create (4) allows upload without
    // showing the folder's content.
    [[nodiscard]] bool getShowFileListing() const { return _permissions.testFlag(SharePermissionRead); }
    [[nodiscard]] QString getName() const { return _name; }
    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QString getLabel() const { return _label; }
    [[nodiscard]] bool getHideDownload() const { return _hideDownload; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }
    [[nodiscard]] QString getToken() const { return _token; }

public slots:
    void setName(const QString &name);
    void setNote(const QString &note);
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    // Its notify signal, hideDownloadSet, is declared in Share, not here.
    void setHideDownload(bool hideDownload);

signals:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private slots:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotNameSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload = false;
};

} // namespace TWC
