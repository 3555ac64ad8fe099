#include "ocs/deleteapijob.h"

#include "network/httplogger.h"
#include "ocs/jsonapijob.h"

namespace TWC {

DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    // OCS endpoints live below the account URL, not below the WebDAV root.
    startRequest(QByteArrayLiteral("DELETE"), makeAccountUrl(path()), req);
}

bool DeleteApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << HttpLogger::maskedUrl(reply()->request().url()) << "FINISHED WITH STATUS"
                         << reply()->error()
                         << (reply()->error() == QNetworkReply::NoError ? QString() : errorString());

    int httpCode = httpStatus();

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << HttpLogger::maskedPath(path()) << errorString() << httpCode;
        // A status line may have arrived before the reply failed; never report a success.
        if (httpCode < 400) {
            httpCode = 0;
        }
        emit result(httpCode);
        return true;
    }

    qCInfo(lcJsonApiJob) << bodyExcerpt(reply()->readAll());
    emit result(httpCode);
    return SimpleFileJob::finished();
}

} // namespace TWC

#include "moc_deleteapijob.cpp"
