#pragma once

#include "encryption/e2eformapijob.h"

namespace TWC {

// Registers a certificate made elsewhere, a hardware token's, on the server (PUT "public-key").
class TWC_SYNC_EXPORT StorePublicKeyApiJob : public E2eFormApiJob
{
    Q_OBJECT
public:
    // `path` is relative to the account URL.
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPublicKey(const QByteArray &publicKey);
};

} // namespace TWC
