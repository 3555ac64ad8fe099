/*
 * Holds one QSslCertificate by value. Callers reach it through a conversion or by reference
 * through get(). Copy and move assignment pass on only that member and skip self-assignment.
 */
#include "encryption/vantorysslcertificate.h"

#include <utility>

namespace TWC {

// The default holds a certificate built from empty PEM data rather than a default-constructed one.
VantorySslCertificate::VantorySslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

VantorySslCertificate::VantorySslCertificate(const VantorySslCertificate &other) = default;

VantorySslCertificate::VantorySslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

VantorySslCertificate::VantorySslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

VantorySslCertificate &VantorySslCertificate::operator=(const VantorySslCertificate &other)
{
    if (&other != this) {
        _certificate = other._certificate;
    }
    return *this;
}

VantorySslCertificate &VantorySslCertificate::operator=(VantorySslCertificate &&other) noexcept
{
    if (&other != this) {
        _certificate = std::move(other._certificate);
    }
    return *this;
}

// Both conversions return a copy; only get() reaches the held certificate itself.
VantorySslCertificate::operator QSslCertificate()
{
    return _certificate;
}

VantorySslCertificate::operator QSslCertificate() const
{
    return _certificate;
}

QSslCertificate &VantorySslCertificate::get()
{
    return _certificate;
}

const QSslCertificate &VantorySslCertificate::get() const
{
    return _certificate;
}

} // namespace TWC
