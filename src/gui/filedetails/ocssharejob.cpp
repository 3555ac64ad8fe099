/*
 * Turns each share operation into one request on the server's shares endpoint. The constructor
 * sets the base path; an operation then picks the verb, adds parameters and maybe a path segment,
 * and starts the job. Every field change goes through update, which also keeps the value it sent.
 * jobDone hands that value out with the reply, so a listener learns what was accepted. A job
 * carries one operation.
 */
#include "filedetails/ocssharejob.h"

namespace TWC {

namespace {
    QString sharesPath()
    {
        // Built once on first call and returned by value after that.
        static const QString path = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
        return path;
    }

    QString boolText(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
}

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(sharesPath());
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        addParam(it.key(), it.value());
    }
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    // The id is added after the path the constructor set, so the request targets that one share.
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

void OcsShareJob::update(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    // Kept until jobDone; operations that never call update leave it a null QVariant.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // An invalid date sends an empty text, otherwise the yyyy-MM-dd form; the QDate itself travels
    // back as the value.
    update(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    update(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    update(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    update(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    update(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    // Flags go out as their sum: Read|Create gives 1 + 4 = 5, sent as "5" and kept as the int 5.
    const int value = static_cast<int>(permissions);
    update(shareId, QStringLiteral("permissions"), QString::number(value), value);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    update(shareId, QStringLiteral("hideDownload"), boolText(hideDownload), hideDownload);
}

void OcsShareJob::setPublicUpload(const QString &shareId, bool publicUpload)
{
    update(shareId, QStringLiteral("publicUpload"), boolText(publicUpload), publicUpload);
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    // An empty name or password is left out rather than sent blank.
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    // Added before createLinkShare's own parameters; permissions 4 is the Create flag alone.
    addParam(QStringLiteral("permissions"), QString::number(SharePermissionCreate));
    createLinkShare(path, name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    // The enum's number is sent, e.g. TypeGroup as "1".
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    addParam(QStringLiteral("permissions"), QString::number(static_cast<int>(permissions)));
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    start();
}

void OcsShareJob::jobDone(QJsonDocument reply)
{
    emit shareJobFinished(reply, _value);
}

} // namespace TWC

#include "moc_ocssharejob.cpp"
