#pragma once

// Keys and certificates made at test time with OpenSSL, so that no test carries key material
// of its own and every case can shape the certificate it needs.

#include <QByteArray>
#include <QString>

namespace TestUtils {

// A new RSA private key as PKCS#8 PEM.
QByteArray makeRsaPrivateKey(int bits = 2048);
// The same key in the traditional PKCS#1 PEM form ("BEGIN RSA PRIVATE KEY").
QByteArray toPkcs1Pem(const QByteArray &privateKeyPem);
// The public half of a private key as PEM.
QByteArray publicKeyPem(const QByteArray &privateKeyPem);

struct CertificateSpec
{
    QByteArray subjectKeyPem; // its public half goes into the certificate
    QString commonName = QStringLiteral("user");
    QByteArray issuerKeyPem {}; // empty: signed with the subject's own key
    QString issuerName {}; // empty: the subject's name (self-signed)
    long serial = 1;
    qint64 notBeforeSecs = -3600; // from now
    qint64 notAfterSecs = 365 * 24 * 3600;
    bool emailProtection = true; // declare e-mail protection as extended key usage
    bool isCa = false; // a CA certificate that may sign others
};

// A certificate as PEM.
QByteArray makeCertificate(const CertificateSpec &spec);

} // namespace TestUtils
