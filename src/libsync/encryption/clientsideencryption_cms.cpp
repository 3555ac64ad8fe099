/*
 * Signs folder metadata with a detached CMS signature made from the account's current certificate
 * record, checks such signatures against a list of certificates the caller trusts, and proves a
 * key pair by encrypting and decrypting random bytes. Signing makes at most two attempts. The
 * second runs only when the first found the token's key out of reach, or OpenSSL reported a token
 * reset error, and reopenTokenSession() then answered true. Verification first checks each
 * signature's cryptography alone, then requires one signer to be exactly one of the given
 * certificates.
 */
#include "encryption/clientsideencryption.h"

#include "encryption/bio.h"
#include "encryption/certificatehandle.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <memory>

namespace TWC {

namespace {
    // Deleter for CmsPointer, so the parsed or signed CMS structure is freed on every return path.
    struct CmsFree
    {
        void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
    };
    using CmsPointer = std::unique_ptr<CMS_ContentInfo, CmsFree>;

    // Appends the bytes to the memory BIO; the size is narrowed to int because BIO_write takes an
    // int length.
    void writeToBio(Bio &bio, const QByteArray &bytes)
    {
        BIO_write(bio, bytes.constData(), static_cast<int>(bytes.size()));
    }
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data)
{
    // A pass ends with continue only when attempt is 0, so the loop runs once or twice. If
    // reopenTokenSession() answers false (no cached PIN, or a set-up or re-opening under way), the
    // result is an empty signature.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && !reopenTokenSession()) {
            qCWarning(lcCse) << "Could not generate the signature: the hardware token could not be opened again now";
            return {};
        }
        // Taken anew on each attempt: opening the token again replaces the record.
        const auto record = getCertificateInformation();
        // The key is on a token that cannot reach it now: its session has ended, or the token
        // is not open, so that there is no record at all.
        const bool keyOutOfReach = record.hasHardwareKey() || (record.getCertificate().isNull() && useTokenBasedEncryption());
        Bio certificateBio;
        writeToBio(certificateBio, record.getCertificate().toPem());
        const auto certificate = CertificateHandle::fromPem(certificateBio);
        // A null certificate gives empty PEM, so fromPem fails here; the same happens for a
        // software account with no keys set up.
        if (!certificate) {
            if (attempt == 0 && keyOutOfReach) {
                qCInfo(lcCse) << "the hardware token is not open: retry the signature after opening it";
                continue;
            }
            // Counted toward missingPinFailures() only while the token waits for its PIN.
            noteFailedOperation();
            qCInfo(lcCse) << "Client certificate is invalid. Could not generate the signature.";
            return {};
        }
        auto privateKey = record.getEvpPrivateKey();
        if (!privateKey) {
            if (attempt == 0 && keyOutOfReach) {
                // The key is not found once the token session has ended.
                qCInfo(lcCse) << "the key is not on the token any more: retry the signature after opening it again";
                continue;
            }
            qCInfo(lcCse) << "No private key for the client certificate. Could not generate the signature.";
            return {};
        }

        Bio dataBio;
        writeToBio(dataBio, data);
        // CMS_DETACHED leaves the data out of the signature, so verifying needs the same bytes
        // passed again.
        const CmsPointer contentInfo(CMS_sign(certificate, privateKey, nullptr, dataBio, CMS_DETACHED));
        if (!contentInfo) {
            const auto errorText = openSslErrorText();
            // Only a key on a token, failing with one of the reset error texts, gets the second
            // attempt; any other error returns empty at once.
            if (attempt == 0 && record.hasHardwareKey() && checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                qCInfo(lcCse) << "retry the signature after a token error";
                continue;
            }
            qCInfo(lcCse) << "Could not generate the signature." << errorText;
            return {};
        }

        Bio signatureBio;
        // The signature is returned as DER; an encoding failure gives an empty result.
        if (i2d_CMS_bio(signatureBio, contentInfo.get()) != 1) {
            return {};
        }
        return bioContents(signatureBio);
    }
    return {};
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
    const QByteArray &data,
    const QVector<QByteArray> &certificatePems) const
{
    Bio cmsBio;
    writeToBio(cmsBio, cmsContent);
    // Expects DER, as generateSignatureCryptographicMessageSyntax produces; anything else fails
    // the parse and the check.
    const CmsPointer contentInfo(d2i_CMS_bio(cmsBio, nullptr));
    if (!contentInfo) {
        return false;
    }

    // Checks every signature with the certificate it carries; the chain of that certificate
    // is not what is trusted here, the list given is.
    Bio dataBio;
    writeToBio(dataBio, data);
    // No certificate store is given and CMS_NO_SIGNER_CERT_VERIFY skips chain building, so this
    // step proves only that each signature matches the data under its own embedded certificate.
    if (CMS_verify(contentInfo.get(), nullptr, nullptr, dataBio, nullptr, CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return false;
    }

    const auto signerInfos = CMS_get0_SignerInfos(contentInfo.get());
    // A structure with no signers proves nothing and is rejected.
    if (!signerInfos || sk_CMS_SignerInfo_num(signerInfos) <= 0) {
        return false;
    }

    for (const auto &certificatePem : certificatePems) {
        Bio certificateBio;
        writeToBio(certificateBio, certificatePem);
        const auto certificate = CertificateHandle::fromPem(certificateBio);
        if (!certificate) {
            continue;
        }
        for (int i = 0; i < sk_CMS_SignerInfo_num(signerInfos); ++i) {
            auto signerInfo = sk_CMS_SignerInfo_value(signerInfos, i);
            // Zero means the signer's issuer and serial number match this certificate.
            if (CMS_SignerInfo_cert_cmp(signerInfo, certificate) != 0) {
                continue;
            }
            // Issuer and serial number are only a name: anyone can make a certificate with the
            // same ones. The certificate whose key verified the signature must be the given one.
            X509 *signerCertificate = nullptr;
            CMS_SignerInfo_get0_algs(signerInfo, nullptr, &signerCertificate, nullptr, nullptr);
            if (signerCertificate && X509_cmp(signerCertificate, certificate) == 0) {
                return true;
            }
        }
    }
    // Reached when no given certificate matched any signer, including an empty list or one whose
    // PEMs all fail to parse.
    return false;
}

bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &currentCertificate)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";

    // 64 random bytes; an empty result means generating them failed, and the check fails without
    // touching the key.
    const auto data = EncryptionHelper::generateRandom(64);
    if (data.isEmpty()) {
        return false;
    }

    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(currentCertificate, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << currentCertificate.sha256Fingerprint();

    // Decrypts with the same record and padding mode, so a key on a token is exercised through the
    // token as well.
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(currentCertificate, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "decryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << currentCertificate.sha256Fingerprint();

    // The decrypted value is compared as base64 text: it must decode to the 64 original bytes.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << currentCertificate.sha256Fingerprint();
    return true;
}

} // namespace TWC
