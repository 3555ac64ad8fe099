/*
 * Generates RSA keys and X.509 certificates in memory with OpenSSL and returns them as PEM. Every
 * OpenSSL object is held in Owned, a unique_ptr whose Free deleter picks the matching free
 * function by overload, so each object is released at the end of its scope. Output is written to a
 * memory BIO and copied out by contents(), and PEM input goes the other way through readKey().
 * makeCertificate() reads both keys, fills in a version 3 certificate, signs it and serialises it
 * the same way.
 */
#include "testcertificates.h"

#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace TestUtils {

namespace {
    struct Free
    {
        void operator()(BIO *p) const { BIO_free_all(p); }
        void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
        void operator()(X509 *p) const { X509_free(p); }
        void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    };
    template <typename T>
    using Owned = std::unique_ptr<T, Free>;

    // The pointer refers to memory the BIO owns; the QByteArray constructor copies it, so the
    // result outlives the BIO.
    QByteArray contents(BIO *bio)
    {
        char *data = nullptr;
        const auto length = BIO_get_mem_data(bio, &data);
        return QByteArray(data, length);
    }

    Owned<EVP_PKEY> readKey(const QByteArray &pem)
    {
        Owned<BIO> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
        // Null when no private key can be read from the PEM; makeCertificate asserts on that, the
        // other callers pass it on.
        return Owned<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }

    void setCommonName(X509_NAME *name, const QString &commonName)
    {
        const auto utf8 = commonName.toUtf8();
        // With -1 and 0 the entry is appended as a new set at the end of the name; the length is
        // the UTF-8 byte count, not the character count.
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(utf8.constData()),
            static_cast<int>(utf8.size()), -1, 0);
    }
}

QByteArray makeRsaPrivateKey(int bits)
{
    // bits selects the modulus size, e.g. 2048 by default.
    Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    Q_ASSERT(key);
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // No cipher and no password are given, so the output is unencrypted PKCS#8 PEM.
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return contents(bio.get());
}

QByteArray toPkcs1Pem(const QByteArray &privateKeyPem)
{
    const auto key = readKey(privateKeyPem);
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return contents(bio.get());
}

QByteArray publicKeyPem(const QByteArray &privateKeyPem)
{
    const auto key = readKey(privateKeyPem);
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    return contents(bio.get());
}

QByteArray makeCertificate(const CertificateSpec &spec)
{
    const auto subjectKey = readKey(spec.subjectKeyPem);
    const auto issuerKey = readKey(spec.issuerKeyPem.isEmpty() ? spec.subjectKeyPem : spec.issuerKeyPem);
    Q_ASSERT(subjectKey && issuerKey);

    Owned<X509> certificate(X509_new());
    // The version field is zero-based: 2 means X.509 v3, which the extensions added below require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), spec.serial);
    // Offsets are seconds from now: the defaults -3600 and 365*24*3600 make the certificate valid
    // from an hour ago for one year.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(spec.notBeforeSecs));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(spec.notAfterSecs));
    X509_set_pubkey(certificate.get(), subjectKey.get());
    setCommonName(X509_get_subject_name(certificate.get()), spec.commonName);
    setCommonName(X509_get_issuer_name(certificate.get()), spec.issuerName.isEmpty() ? spec.commonName : spec.issuerName);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both subject and issuer in the extension context.
    X509V3_set_ctx(&ctx, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    const auto addExtension = [&](int nid, const char *value) {
        Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        X509_add_ext(certificate.get(), extension.get(), -1);
    };
    if (spec.emailProtection) {
        addExtension(NID_ext_key_usage, "emailProtection");
    }
    if (spec.isCa) {
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        addExtension(NID_key_usage, "critical,keyCertSign,cRLSign");
    }

    // Signing comes last because any later change to fields or extensions would invalidate the
    // signature; when no issuer key is given, this is a self-signature.
    X509_sign(certificate.get(), issuerKey.get(), EVP_sha256());
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate.get());
    return contents(bio.get());
}

} // namespace TestUtils
