/*
 * Builds one GET to the server's sharee search endpoint from a search text, item type, page, page
 * size and lookup flag, and forwards the finished reply as shareeJobFinished.
 */
#include "filedetails/ocsshareejob.h"

namespace TWC {

OcsShareeJob::OcsShareeJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    // The flag goes out as the text "true" or "false", not as a number.
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

void OcsShareeJob::jobDone(QJsonDocument reply)
{
    emit shareeJobFinished(reply);
}

} // namespace TWC

#include "moc_ocsshareejob.cpp"
