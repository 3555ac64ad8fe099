#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>

namespace TWC {

// Removes the metadata document of an encrypted folder (DELETE "meta-data/<file id>") under
// the folder's lock. Reports with exactly one of its two signals and deletes itself.
class TWC_SYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    // The HTTP status, or 0 when no complete answer arrived; never 200.
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
};

} // namespace TWC
