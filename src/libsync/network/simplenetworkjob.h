#pragma once

#include "network/abstractnetworkjob.h"

namespace TWC {

// Any verb on any URL; the account's sendRequest is built on it.
class TWC_SYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

private slots:
    bool finished() override;
};

} // namespace TWC
