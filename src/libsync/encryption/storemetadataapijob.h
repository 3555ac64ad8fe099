#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>

class QBuffer;

namespace TWC {

// Stores the first metadata document of an encrypted folder (POST "meta-data/<file id>")
// under the folder's lock. Reports with exactly one of its two signals.
class TWC_SYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account,
        const QByteArray &fileId,
        const QByteArray &token,
        const QByteArray &b64Metadata,
        const QByteArray &signature,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    // The HTTP status, or 0 when no complete answer arrived; never 200.
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
    QBuffer *_body = nullptr;
};

} // namespace TWC
