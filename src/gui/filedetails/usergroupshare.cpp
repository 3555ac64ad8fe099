/*
 * Holds a recipient share's note and expiry date and changes them on the server through an OCS
 * share job. The stored value is updated, and its signal emitted, only when the job answers.
 */
#include "filedetails/usergroupshare.h"

#include "filedetails/ocssharejob.h"

namespace TWC {

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions,
        std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    // A failed note change leaves _note as it was and emits only noteSetError.
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(getId(), note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date sends no request but still emits expireDateSet, so listeners hear back
    // either way.
    if (date == _expireDate) {
        emit expireDateSet();
        return;
    }
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(getId(), date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &note)
{
    _note = note.toString();
    emit noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The stored date is taken from the reply through expireDateOfReply rather than from the date
    // that was sent.
    _expireDate = expireDateOfReply(reply, value);
    emit expireDateSet();
}

} // namespace TWC

#include "moc_usergroupshare.cpp"
