/*
 * Keeps a link share's local copy of its name, note, expiry, label and download-hiding flag. Each
 * setter only sends an OCS share request. The field changes when the matching slot gets the job's
 * finished signal, and that slot then emits the property's set signal. The direct download link is
 * built from the share link.
 */
#include "filedetails/linkshare.h"

#include "filedetails/ocssharejob.h"

namespace TWC {

LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
    Permissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note,
    const QString &label, bool hideDownload)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions)
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _link;
    // /download is added to the decoded path and set back in decoded mode, so escaped characters
    // are not escaped twice. A path /s/abc becomes /s/abc/download, with host and query kept.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setName(const QString &name)
{
    // The name is not stored here. slotNameSet takes it from the job's answer, so _name changes
    // only when shareJobFinished arrives.
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNameSet);
    job->setName(getId(), name);
}

void LinkShare::setNote(const QString &note)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    job->setNote(getId(), note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(getId(), expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(getId(), label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(getId(), hideDownload);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The expiry is read through expireDateOfReply from both the reply and the sent value, not
    // from the sent value alone.
    _expireDate = expireDateOfReply(reply, value);
    emit expireDateSet();
}

void LinkShare::slotNameSet(const QJsonDocument &, const QVariant &value)
{
    _name = value.toString();
    emit nameSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    // An unchanged label emits nothing, unlike name and note, which emit on every answer.
    if (_label == value.toString()) {
        return;
    }
    _label = value.toString();
    emit labelSet();
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    // An invalid value leaves the flag unchanged and emits nothing; otherwise the value is read as
    // a bool.
    if (!value.isValid()) {
        return;
    }
    _hideDownload = value.toBool();
    emit hideDownloadSet();
}

} // namespace TWC

#include "moc_linkshare.cpp"
