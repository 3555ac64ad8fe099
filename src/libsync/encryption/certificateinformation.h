#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>

#include <memory>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace TWC {

class PKey;
class TokenSession;

// One user certificate with the source of its private key (PEM bytes in software, or a key
// on a hardware token) and the outcome of its validity check. A plain value; a record of a
// token certificate shares the token session that found it, as its objects live in that
// session's slots: a copy kept anywhere stays safe to use after the token was opened again
// (it then finds no key, as the session it holds has ended).
class TWC_SYNC_EXPORT CertificateInformation
{
public:
    enum class CertificateType : qint32 {
        SoftwareVantoryCertificate = 0,
        HardwareCertificate = 1,
    };

    CertificateInformation();
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate,
        std::shared_ptr<TokenSession> tokenSession = nullptr);
    CertificateInformation(CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate);

    // Equal when the certificates' SHA-256 digests are; the key is not compared.
    [[nodiscard]] bool operator==(const CertificateInformation &other) const;

    void clear();

    [[nodiscard]] const QByteArray &getPrivateKeyData() const;
    void setPrivateKeyData(const QByteArray &privateKey);

    [[nodiscard]] const QSslCertificate &getCertificate() const;

    // The chain errors of the certificate alone, plus InvalidPurpose when it does not declare
    // e-mail protection among its extended key usages. Empty: usable.
    [[nodiscard]] QList<QSslError> verify() const;

    [[nodiscard]] bool isSelfSigned() const;

    [[nodiscard]] QSslKey getSslPublicKey() const;
    [[nodiscard]] PKey getEvpPublicKey() const;

    // The private key is on a hardware token; whether its session still works or not.
    [[nodiscard]] bool hasHardwareKey() const { return _hardwareCertificate != nullptr; }
    // The token session the record points into; none for a software key.
    [[nodiscard]] const TokenSession *tokenSession() const { return _tokenSession.get(); }

    // Looked up on the token: none once the token session has ended.
    [[nodiscard]] PKCS11_key_st *getPkcs11PrivateKey() const;
    [[nodiscard]] PKey getEvpPrivateKey() const;

    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;
    [[nodiscard]] bool sensitiveDataRemaining() const;

    // Base64 of the SHA-256 digest of the certificate's DER form.
    [[nodiscard]] QByteArray sha256Fingerprint() const;

private:
    void checkEncryptionCertificate();
    void doNotCheckEncryptionCertificate();

    PKCS11_cert_st *_hardwareCertificate = nullptr;
    std::shared_ptr<TokenSession> _tokenSession;
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    CertificateType _certificateType = CertificateType::SoftwareVantoryCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace TWC
