#pragma once

#include "twcsynclib.h"

#include <openssl/types.h>

namespace TWC {

class Bio;

// The only owner of one OpenSSL X.509 certificate. Null when the buffer it was read from
// held no readable certificate; the reason then stays in OpenSSL's error queue.
class TWC_SYNC_EXPORT CertificateHandle
{
public:
    CertificateHandle(CertificateHandle &&other) noexcept;
    ~CertificateHandle();
    CertificateHandle(const CertificateHandle &) = delete;
    CertificateHandle &operator=(const CertificateHandle &) = delete;
    CertificateHandle &operator=(CertificateHandle &&) = delete;

    static CertificateHandle fromPem(Bio &bio);

    operator X509 *() { return _certificate; }
    operator X509 *() const { return _certificate; }

private:
    CertificateHandle() = default;

    X509 *_certificate = nullptr;
};

} // namespace TWC
