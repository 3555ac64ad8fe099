/*
 * Holds one user certificate together with the source of its private key (PEM bytes, or a PKCS#11
 * token certificate) and four validity flags. The constructors set the flags:
 * checkEncryptionCertificate clears them and then sets one flag per error reported by
 * QSslCertificate::verify. Software certificates of the first type skip that check and keep all
 * four clear. The capability queries combine the flags with the key source. The key accessors feed
 * the PEM through a temporary Bio into PKey, or look the key up on the token.
 */
#include "encryption/certificateinformation.h"

#include "encryption/bio.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"
#include "encryption/tokensession.h"

#include <libp11.h>
#include <openssl/bio.h>

#include <QCryptographicHash>
#include <QSslCertificateExtension>

#include <utility>

namespace TWC {

namespace {
    QByteArray sha256Digest(const QSslCertificate &certificate)
    {
        return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    }
}

// A null certificate and no key, so canEncrypt and canDecrypt are false whatever the flags say.
CertificateInformation::CertificateInformation()
    : _certificate(QByteArray(), QSsl::Pem)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate,
    std::shared_ptr<TokenSession> tokenSession)
    : _hardwareCertificate(hardwareCertificate)
    , _tokenSession(std::move(tokenSession))
    , _certificate(std::move(certificate))
    , _certificateType(CertificateType::HardwareCertificate)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _certificateType(certificateType)
{
    // An empty key leaves no key bytes, and this constructor sets no hardware certificate, so
    // canDecrypt is then false.
    if (!privateKey.isEmpty()) {
        _privateKeyData = privateKey;
    }
    // A software certificate was made for this account by its own server: the chain check
    // would only refuse it for a missing issuer.
    if (_certificateType == CertificateType::SoftwareVantoryCertificate) {
        doNotCheckEncryptionCertificate();
    } else {
        checkEncryptionCertificate();
    }
}

bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return sha256Digest(_certificate) == sha256Digest(other._certificate);
}

// All four flags go back to true, so canEncrypt stays false even if a certificate is assigned
// later without a new check.
void CertificateInformation::clear()
{
    _hardwareCertificate = nullptr;
    _tokenSession.reset();
    _privateKeyData.clear();
    _certificate = QSslCertificate(QByteArray(), QSsl::Pem);
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

const QByteArray &CertificateInformation::getPrivateKeyData() const
{
    return _privateKeyData;
}

void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    _privateKeyData = privateKey;
}

const QSslCertificate &CertificateInformation::getCertificate() const
{
    return _certificate;
}

QList<QSslError> CertificateInformation::verify() const
{
    // Starts from the errors of a chain holding only this certificate, then scans the extensions.
    // The inner break ends the purpose list, and the outer break stops at the first matching
    // extension. A certificate without the extension gets InvalidPurpose.
    auto result = QSslCertificate::verify({_certificate});

    bool hasEmailProtection = false;
    const auto extensions = _certificate.extensions();
    for (const auto &extension : extensions) {
        // Only the extension with this OID is read; its value is taken as a list of purpose
        // strings.
        if (extension.oid() != QLatin1String("2.5.29.37")) {
            continue;
        }
        const auto purposes = extension.value().toList();
        for (const auto &purpose : purposes) {
            if (purpose.toString() == QLatin1String("E-mail Protection")) {
                hasEmailProtection = true;
                break;
            }
        }
        if (hasEmailProtection) {
            break;
        }
    }
    if (!hasEmailProtection) {
        result.push_back(QSslError(QSslError::InvalidPurpose, _certificate));
    }
    return result;
}

bool CertificateInformation::isSelfSigned() const
{
    return _certificate.isSelfSigned();
}

QSslKey CertificateInformation::getSslPublicKey() const
{
    return _certificate.publicKey();
}

// A null key is only logged; the bytes from toPem are still written, and PKey::readPublicKey
// decides the result.
PKey CertificateInformation::getEvpPublicKey() const
{
    const auto publicKey = getSslPublicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    }
    Bio publicKeyBio;
    const auto publicKeyPem = publicKey.toPem();
    BIO_write(publicKeyBio, publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
    return PKey::readPublicKey(publicKeyBio);
}

// canDecrypt is true for a software record with key bytes, so the test for a hardware certificate
// is what keeps such a record from reaching PKCS11_find_key.
PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    if (!canDecrypt() || !_hardwareCertificate) {
        return nullptr;
    }
    return PKCS11_find_key(_hardwareCertificate);
}

// The token key is used whenever a hardware certificate is set, even if PEM bytes are also stored.
PKey CertificateInformation::getEvpPrivateKey() const
{
    if (_hardwareCertificate) {
        return PKey::readHardwarePrivateKey(getPkcs11PrivateKey());
    }
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    }
    Bio privateKeyBio;
    BIO_write(privateKeyBio, _privateKeyData.constData(), static_cast<int>(_privateKeyData.size()));
    return PKey::readPrivateKey(privateKeyBio);
}

// For example, a hardware record whose certificate has expired has _certificateExpired set, so
// this returns false.
bool CertificateInformation::canEncrypt() const
{
    return (_hardwareCertificate || !_certificate.isNull()) && !_certificateExpired && !_certificateNotYetValid
        && !_certificateRevoked && !_certificateInvalid;
}

// The validity flags are not consulted, so an expired certificate's key still decrypts.
bool CertificateInformation::canDecrypt() const
{
    return _hardwareCertificate || !_privateKeyData.isEmpty();
}

// Only token records need migration, and then only when any flag is set.
bool CertificateInformation::userCertificateNeedsMigration() const
{
    return _hardwareCertificate
        && (_certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid);
}

bool CertificateInformation::sensitiveDataRemaining() const
{
    return _hardwareCertificate && !_privateKeyData.isEmpty() && !_certificate.isNull();
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    return sha256Digest(_certificate).toBase64();
}

// The flags are cleared first, so an empty error list leaves all four false. NoError is ignored,
// and any error other than the three named sets _certificateInvalid. For example,
// CertificateExpired together with UnableToGetLocalIssuerCertificate sets both expired and
// invalid.
void CertificateInformation::checkEncryptionCertificate()
{
    doNotCheckEncryptionCertificate();

    const auto sslErrors = QSslCertificate::verify({_certificate});
    for (const auto &sslError : sslErrors) {
        qCWarning(lcCse) << "certificate validation error" << sslError;
        switch (sslError.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

// With all four flags clear, canEncrypt then depends only on having a certificate.
void CertificateInformation::doNotCheckEncryptionCertificate()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;
}

} // namespace TWC
