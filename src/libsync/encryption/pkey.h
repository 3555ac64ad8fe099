#pragma once

#include "twcsynclib.h"

#include <openssl/types.h>

struct PKCS11_key_st;

namespace TWC {

class Bio;
class PKeyCtx;

// The only owner of one OpenSSL key, public or private, in software or on a token. Every
// factory yields an empty key instead of failing; callers test the converted pointer.
class TWC_SYNC_EXPORT PKey
{
public:
    PKey(PKey &&other) noexcept;
    ~PKey();
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;
    PKey &operator=(PKey &&) = delete;

    static PKey readPublicKey(Bio &bio);
    static PKey readPrivateKey(Bio &bio);
    static PKey readHardwarePublicKey(PKCS11_key_st *key);
    static PKey readHardwarePrivateKey(PKCS11_key_st *key);
    // The context must already be prepared for key generation (init and parameters).
    static PKey generate(PKeyCtx &ctx);

    operator EVP_PKEY *() { return _pkey; }
    operator EVP_PKEY *() const { return _pkey; }

private:
    PKey() = default;

    EVP_PKEY *_pkey = nullptr;
};

} // namespace TWC
