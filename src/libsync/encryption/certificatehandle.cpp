/*
 * Holds one X509 read from a PEM BIO; a move leaves the source null, so only one handle frees it.
 */
#include "encryption/certificatehandle.h"

#include "encryption/bio.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>

namespace TWC {

CertificateHandle::CertificateHandle(CertificateHandle &&other) noexcept
    : _certificate(std::exchange(other._certificate, nullptr))
{
}

CertificateHandle::~CertificateHandle()
{
    X509_free(_certificate);
}

CertificateHandle CertificateHandle::fromPem(Bio &bio)
{
    CertificateHandle result;
    // Reads one PEM certificate from the BIO; on failure the handle stays null.
    result._certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    return result;
}

} // namespace TWC
