#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcMoveJob)

// One WebDAV MOVE of a path below the account's WebDAV root (or of a full URL) to an absolute
// server path. The receiver of finishedSignal() reads reply() there; the job deletes itself
// afterwards.
class TWC_SYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    MoveJob(AccountPtr account, const QString &path, const QString &destination,
        QMap<QByteArray, QByteArray> extraHeaders, QObject *parent = nullptr);
    explicit MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
        QMap<QByteArray, QByteArray> extraHeaders, QObject *parent = nullptr);

    void start() override;

signals:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace TWC
