#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>

#include <memory>

namespace TestUtils {

// Certificates made at test time with OpenSSL: a certificate authority of its own and RSA
// identities it signs (or that sign themselves), in PEM.
class CertificateMaker
{
public:
    struct Identity
    {
        QByteArray certificatePem;
        QByteArray privateKeyPem; // PKCS#8
        QSslCertificate certificate() const { return QSslCertificate(certificatePem, QSsl::Pem); }
    };

    struct Options
    {
        QByteArray commonName;
        QDateTime validFrom = QDateTime::currentDateTimeUtc().addDays(-1);
        QDateTime validUntil = QDateTime::currentDateTimeUtc().addYears(1);
        enum class Usage { EmailProtection, ClientAuthOnly, None };
        Usage usage = Usage::EmailProtection;
        bool selfSigned = false;
    };

    explicit CertificateMaker(const QByteArray &caCommonName = "TWC test CA");
    ~CertificateMaker();

    CertificateMaker(const CertificateMaker &) = delete;
    CertificateMaker &operator=(const CertificateMaker &) = delete;

    QByteArray caCertificatePem() const { return _caCertificatePem; }
    QSslCertificate caCertificate() const { return QSslCertificate(_caCertificatePem, QSsl::Pem); }

    Identity issue(const Options &options) const;

    // PEM to DER, for tools that want the binary form.
    static QByteArray certificateDer(const QByteArray &pem);

private:
    struct Private;
    std::unique_ptr<Private> d;
    QByteArray _caCertificatePem;
};

} // namespace TestUtils
