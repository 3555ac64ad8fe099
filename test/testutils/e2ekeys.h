#pragma once

// What a finished set-up of the end-to-end-encryption keys leaves on an account, made at test
// time: a software key pair with its certificate, the mnemonic, and the capabilities of the
// server's encryption API version.

#include "account/account.h"

#include <QByteArray>

namespace TestUtils {

struct E2eKeys
{
    QByteArray privateKeyPem;
    QByteArray certificatePem;
};

// The certificate names the account's user; it is signed with `caKeyPem` when given (as the
// server signs a certificate request), else self-signed. With an `apiVersion` of 0 the
// account's capabilities stay as they are.
E2eKeys setUpEncryption(const TWC::AccountPtr &account, double apiVersion = 2.0, const QByteArray &caKeyPem = {});

// Sets only the capabilities of the encryption API version.
void setEncryptionApiVersion(const TWC::AccountPtr &account, double apiVersion);

} // namespace TestUtils
