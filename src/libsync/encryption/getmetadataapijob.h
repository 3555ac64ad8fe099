#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QJsonDocument>

namespace TWC {

// Reads one encrypted folder's metadata from the server (GET "meta-data/<file id>") and, with
// the newer API, the document's signature. Reports with exactly one of its two signals and
// deletes itself afterwards.
class TWC_SYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    // The signature of the last document received; empty with the older API or without one.
    [[nodiscard]] QByteArray signature() const { return _signature; }

public slots:
    void start() override;

signals:
    // Only ever with status 200; a body that is not JSON gives a null document.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    // Any other outcome: the HTTP status, or 0 when no complete answer arrived.
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _signature;
};

} // namespace TWC
