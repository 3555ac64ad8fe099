/*
 * Builds an X.509 certificate with OpenSSL from a spec: a new P-256 key, a serial, validity dates,
 * subject entries and extensions, then a SHA-256 signature by its own key or the issuer's. The
 * result comes back as a QSslCertificate plus the key as PEM. For an issuer, both are read back
 * from an earlier result's PEM forms, so a chain is built by passing each result as the next
 * call's issuer. The unique_ptr aliases free every OpenSSL object on each early return, and any
 * failed step returns a default MadeCertificate.
 */
#include "tlscertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace TestUtils::Tls {

namespace {

// Makes the OpenSSL free function part of the deleter's type, so each unique_ptr stores no extra
// function pointer.
template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The bytes stay owned by the BIO; the QByteArray constructor copies them out.
QByteArray readBio(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(size));
}

void addEntry(X509_NAME *name, const char *field, const QString &value)
{
    // Unset spec fields add no entry, so that field is simply absent from the subject.
    if (value.isEmpty()) {
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(utf8.constData()),
        static_cast<int>(utf8.size()), -1, 0);
}

// The context carries both issuer and subject, so the "hash" subject key identifier is computed
// from the subject's public key, which must be set before this call. X509_add_ext copies the
// extension, hence the free afterwards.
bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext) {
        return false;
    }
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

MadeCertificate makeCertificate(const CertificateSpec &spec, const MadeCertificate *issuer)
{
    static qint64 runningSerial = 1000;

    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        return MadeCertificate();
    }
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // With serial 0, the static counter gives 1001 on the first call in the process, 1002 on the
    // next, and so on.
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), spec.serial ? spec.serial : ++runningSerial);

    // With neither date set, the certificate is valid from one day ago until 29 days from now.
    const QDateTime notBefore = spec.notBefore.isValid() ? spec.notBefore : QDateTime::currentDateTimeUtc().addDays(-1);
    const QDateTime notAfter = spec.notAfter.isValid() ? spec.notAfter : notBefore.addDays(30);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notAfter.toSecsSinceEpoch()));

    X509_NAME *subject = X509_get_subject_name(cert.get());
    addEntry(subject, "C", spec.country);
    addEntry(subject, "ST", spec.state);
    addEntry(subject, "O", spec.organization);
    addEntry(subject, "OU", spec.unit);
    addEntry(subject, "CN", spec.commonName);
    X509_set_pubkey(cert.get(), key.get());

    // The issuer's certificate and key, or this one's own.
    X509Ptr issuerCert;
    KeyPtr issuerKey;
    if (issuer) {
        // The issuer's certificate is turned into PEM and parsed back so OpenSSL can use it; if
        // either it or the key fails to parse, a null result is returned.
        const QByteArray pem = issuer->certificate.toPem();
        BioPtr certBio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
        issuerCert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        BioPtr keyBio(BIO_new_mem_buf(issuer->keyPem.constData(), static_cast<int>(issuer->keyPem.size())));
        issuerKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!issuerCert || !issuerKey) {
            return MadeCertificate();
        }
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
    } else {
        // Self-signed: the issuer name is this certificate's own subject.
        X509_set_issuer_name(cert.get(), subject);
    }
    X509 *signerCert = issuer ? issuerCert.get() : cert.get();

    if (spec.isCa && !addExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE")) {
        return MadeCertificate();
    }
    // For example, dnsNames {"a.test", "b.test"} becomes "DNS:a.test,DNS:b.test".
    if (!spec.dnsNames.isEmpty()) {
        QStringList names;
        for (const auto &name : spec.dnsNames) {
            names.append(QStringLiteral("DNS:") + name);
        }
        if (!addExtension(cert.get(), signerCert, NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8())) {
            return MadeCertificate();
        }
    }
    // This result is not checked, so signing goes ahead even if the extension was not added.
    addExtension(cert.get(), signerCert, NID_subject_key_identifier, "hash");
    // X509_sign returns 0 on failure. The new certificate always carries its own fresh key, even
    // when the issuer's key signs it.
    if (X509_sign(cert.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256()) == 0) {
        return MadeCertificate();
    }

    MadeCertificate made;
    BioPtr certOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certOut.get(), cert.get());
    made.certificate = QSslCertificate(readBio(certOut.get()), QSsl::Pem);
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    // A null cipher writes the private key unencrypted.
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    made.keyPem = readBio(keyOut.get());
    return made;
}

} // namespace TestUtils::Tls
