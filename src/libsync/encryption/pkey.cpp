/*
 * Implements the factories of the single-owner key wrapper. Each factory starts from an empty key
 * and fills it from PEM text, from a token key through libp11, or by key generation, and it stays
 * null when that step fails. The destructor frees whatever is held, and a moved-from key holds
 * null.
 */
#include "encryption/pkey.h"

#include "encryption/bio.h"
#include "encryption/pkeyctx.h"

#include <libp11.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <utility>

namespace TWC {

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey PKey::readPublicKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    return result;
}

PKey PKey::readPrivateKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    return result;
}

PKey PKey::readHardwarePublicKey(PKCS11_key_st *key)
{
    PKey result;
    if (key) {
        result._pkey = PKCS11_get_public_key(key);
    }
    return result;
}

PKey PKey::readHardwarePrivateKey(PKCS11_key_st *key)
{
    PKey result;
    if (key) {
        result._pkey = PKCS11_get_private_key(key);
    }
    return result;
}

PKey PKey::generate(PKeyCtx &ctx)
{
    PKey result;
    // EVP_PKEY_keygen reports failure as zero or less; any key a failed call left behind is freed,
    // so the result is empty.
    if (EVP_PKEY_keygen(ctx, &result._pkey) <= 0) {
        EVP_PKEY_free(result._pkey);
        result._pkey = nullptr;
    }
    return result;
}

} // namespace TWC
