/*
 * Builds X.509 certificates and RSA keys in memory with OpenSSL for tests. The constructor makes a
 * 2048-bit key and a self-signed CA certificate valid ten years either side of now, keeps both in
 * Private, which frees them, and caches the CA's PEM. issue makes a fresh key and certificate on
 * each call, signed either by that CA or by the certificate's own key, adds extensions according
 * to the options, and returns both as PEM before freeing the OpenSSL objects. The helpers write
 * keys and certificates into memory BIOs and copy the text out.
 */
#include "certificatemaker.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace TestUtils {

namespace {

    QByteArray bioText(BIO *bio)
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // BIO_get_mem_data only points at the BIO's own buffer; the QByteArray copies it, which is
        // why the callers can free the BIO right after.
        return QByteArray(data, static_cast<int>(size));
    }

    QByteArray keyPem(EVP_PKEY *key)
    {
        BIO *bio = BIO_new(BIO_s_mem());
        // No cipher and no passphrase are given, so the PKCS#8 key is written unencrypted.
        PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        const auto text = bioText(bio);
        BIO_free(bio);
        return text;
    }

    QByteArray certificatePemOf(X509 *certificate)
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        const auto text = bioText(bio);
        BIO_free(bio);
        return text;
    }

    void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // Giving both issuer and subject lets values such as "keyid:always" and "hash" be derived
        // from the right certificate.
        X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // A value text OpenSSL cannot parse yields no extension, and the certificate is left
        // without it.
        if (extension) {
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }

    X509 *makeCertificate(EVP_PKEY *key, const QByteArray &commonName, const QDateTime &from, const QDateTime &until)
    {
        X509 *certificate = X509_new();
        // The value 2 means X.509 v3, which the extensions added later require.
        X509_set_version(certificate, 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof(serial));
        // Clearing the top bit keeps the 128-bit serial positive as a DER INTEGER; for example, a
        // first byte of 0xff becomes 0x7f.
        serial[0] &= 0x7f;
        BIGNUM *number = BN_bin2bn(serial, sizeof(serial), nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        ASN1_TIME_set(X509_getm_notBefore(certificate), from.toSecsSinceEpoch());
        ASN1_TIME_set(X509_getm_notAfter(certificate), until.toSecsSinceEpoch());
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        // The subject gets a fixed organisation plus the given common name; the issuer name is
        // left for the caller to set.
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Vantory"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
        return certificate;
    }

} // namespace

struct CertificateMaker::Private
{
    EVP_PKEY *caKey = nullptr;
    X509 *caCertificate = nullptr;

    ~Private()
    {
        X509_free(caCertificate);
        EVP_PKEY_free(caKey);
    }
};

CertificateMaker::CertificateMaker(const QByteArray &caCommonName)
    : d(std::make_unique<Private>())
{
    d->caKey = EVP_RSA_gen(2048);
    const auto now = QDateTime::currentDateTimeUtc();
    // Ten years back and ten ahead keep the CA valid for any leaf dates a test is likely to pick.
    d->caCertificate = makeCertificate(d->caKey, caCommonName, now.addYears(-10), now.addYears(10));
    X509_set_issuer_name(d->caCertificate, X509_get_subject_name(d->caCertificate));
    addExtension(d->caCertificate, d->caCertificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(d->caCertificate, d->caCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Leaves ask for "keyid:always", which needs this subject key identifier on the CA; all
    // extensions must be added before X509_sign so that the signature covers them.
    addExtension(d->caCertificate, d->caCertificate, NID_subject_key_identifier, "hash");
    X509_sign(d->caCertificate, d->caKey, EVP_sha256());
    _caCertificatePem = certificatePemOf(d->caCertificate);
}

CertificateMaker::~CertificateMaker() = default;

CertificateMaker::Identity CertificateMaker::issue(const Options &options) const
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *certificate = makeCertificate(key, options.commonName, options.validFrom, options.validUntil);
    // When self-signed, the certificate is its own issuer, both for the issuer name and for the
    // extension context.
    X509 *issuer = options.selfSigned ? certificate : d->caCertificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    // A self-signed certificate as tools make it by default: no key usage that would keep
    // it from counting as its own issuer.
    if (!options.selfSigned) {
        addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
    }
    // Extended key usage is applied to CA-signed and self-signed certificates alike; Usage::None
    // adds none.
    switch (options.usage) {
    case Options::Usage::EmailProtection:
        addExtension(certificate, issuer, NID_ext_key_usage, "emailProtection,clientAuth");
        break;
    case Options::Usage::ClientAuthOnly:
        addExtension(certificate, issuer, NID_ext_key_usage, "clientAuth");
        break;
    case Options::Usage::None:
        break;
    }
    // Signed with the issuer's key: the certificate's own key when self-signed, otherwise the CA
    // key.
    X509_sign(certificate, options.selfSigned ? key : d->caKey, EVP_sha256());
    Identity identity{certificatePemOf(certificate), keyPem(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

QByteArray CertificateMaker::certificateDer(const QByteArray &pem)
{
    // PEM that Qt cannot read gives a null certificate.
    return QSslCertificate(pem, QSsl::Pem).toDer();
}

} // namespace TestUtils
