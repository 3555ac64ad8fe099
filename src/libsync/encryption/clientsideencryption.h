#pragma once

#include "encryption/clientsideencryptiontokenselector.h"
#include "twcsynclib.h"

#include <QObject>
#include <QSharedPointer>

namespace TWC {

class Account;

// The account's end-to-end encryption keys and certificate. One per account, held by value
// and bound to the account right after the account is created.
class TWC_SYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();

    void setAccount(const QSharedPointer<Account> &account);

    // The choice of certificate on a hardware token.
    ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    // No key pair is set up yet in this build, so nothing can be decrypted or encrypted:
    // discovery keeps encrypted folders out of the sync until it can.
    [[nodiscard]] bool isInitialized() const { return false; }
    [[nodiscard]] bool canEncrypt() const { return isInitialized(); }

signals:
    void userCertificateNeedsMigrationChanged();

private:
    QWeakPointer<Account> _account;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
};

} // namespace TWC
