/*
 * Gives an account the state of a finished end-to-end-encryption set-up without asking a server:
 * optionally the API-version capabilities, a fresh RSA key with a certificate naming the account's
 * DAV user, the mnemonic and, when a CA key is given, the server's public key derived from it.
 */
#include "e2ekeys.h"

#include "testcertificates.h"

#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"

#include <QSslCertificate>
#include <QVariantMap>

namespace TestUtils {

void setEncryptionApiVersion(const TWC::AccountPtr &account, double apiVersion)
{
    // The version is written with one decimal, e.g. 2 gives "2.0", as a string.
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QString::number(apiVersion, 'f', 1)}}}});
}

E2eKeys setUpEncryption(const TWC::AccountPtr &account, double apiVersion, const QByteArray &caKeyPem)
{
    if (apiVersion > 0) {
        setEncryptionApiVersion(account, apiVersion);
    }
    E2eKeys keys;
    keys.privateKeyPem = makeRsaPrivateKey();
    // Shared by every call in the process, so each certificate made here gets a new serial,
    // starting at 101.
    static long serial = 100;
    keys.certificatePem = makeCertificate({.subjectKeyPem = keys.privateKeyPem,
        .commonName = account->davUser(),
        .issuerKeyPem = caKeyPem,
        .issuerName = caKeyPem.isEmpty() ? QString() : QStringLiteral("Test server CA"),
        .serial = ++serial});
    auto *e2e = account->e2e();
    e2e->setEncryptionCertificate({TWC::CertificateInformation::CertificateType::SoftwareVantoryCertificate, keys.privateKeyPem,
        QSslCertificate(keys.certificatePem, QSsl::Pem)});
    // The mnemonic is set where the key set-up reads it from the keychain or makes a new one.
    QMetaObject::invokeMethod(e2e, "setMnemonic", Qt::DirectConnection,
        Q_ARG(QString, QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident")));
    if (!caKeyPem.isEmpty()) {
        // With a CA key the account gets its public key, so certificates that CA signs can be
        // checked.
        e2e->setServerPublicKey(publicKeyPem(caKeyPem));
    }
    return keys;
}

} // namespace TestUtils
