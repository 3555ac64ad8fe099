/*
 * Creates one OpenSSL memory BIO when built and frees its chain when destroyed.
 */
#include "encryption/bio.h"

#include <openssl/bio.h>

namespace TWC {

Bio::Bio()
    : _bio(BIO_new(BIO_s_mem()))
{
}

Bio::~Bio()
{
    BIO_free_all(_bio);
}

} // namespace TWC
