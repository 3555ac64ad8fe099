#pragma once

#include "encryption/e2eformapijob.h"

namespace TWC {

// Stores the account's private key on the server (POST "private-key"), protected with the
// mnemonic before it gets here.
class TWC_SYNC_EXPORT StorePrivateKeyApiJob : public E2eFormApiJob
{
    Q_OBJECT
public:
    // `path` is relative to the account URL.
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPrivateKey(const QByteArray &privateKey);
};

} // namespace TWC
