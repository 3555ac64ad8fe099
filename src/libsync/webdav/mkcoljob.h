#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcMkColJob)

// Creates one server folder. The reply (with the new folder's headers) can be read from the
// job inside the handlers of both signals.
class TWC_SYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    void start() override;

signals:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace TWC
