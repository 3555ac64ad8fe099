#pragma once

#include "network/abstractnetworkjob.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSimpleFileJob)

// Any verb on a WebDAV path (or a given URL).
class TWC_SYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent = nullptr);

    // On the WebDAV URL of the job's path.
    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

protected slots:
    bool finished() override;

private:
    QByteArray _verb;
};

} // namespace TWC
