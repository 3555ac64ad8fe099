#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace TestUtils::Tls {

// X.509 certificates made at test time (EC P-256 keys, SHA-256 signatures), so that tests can
// show chains, names and dates that no fixed file would keep valid.
struct CertificateSpec
{
    QString commonName {};
    QString organization {};
    QString unit {};
    QString country {};
    QString state {};
    QStringList dnsNames {}; // subject alternative names
    QDateTime notBefore {}; // invalid: a day ago
    QDateTime notAfter {}; // invalid: thirty days from notBefore
    bool isCa = false;
    qint64 serial = 0; // 0: a running number
};

struct MadeCertificate
{
    QSslCertificate certificate;
    QByteArray keyPem; // PKCS#8, unencrypted
};

// Self-signed without an issuer; otherwise signed by the issuer's key under its subject name.
// A null certificate on failure.
MadeCertificate makeCertificate(const CertificateSpec &spec, const MadeCertificate *issuer = nullptr);

} // namespace TestUtils::Tls
