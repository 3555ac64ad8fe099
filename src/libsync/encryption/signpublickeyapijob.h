#pragma once

#include "encryption/e2eformapijob.h"

namespace TWC {

// Asks the server to sign the account's certificate request (POST "public-key"); the answer
// carries the signed certificate.
class TWC_SYNC_EXPORT SignPublicKeyApiJob : public E2eFormApiJob
{
    Q_OBJECT
public:
    // `path` is relative to the account URL.
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setCsr(const QByteArray &csr);
};

} // namespace TWC
