#pragma once

#include "twcsynclib.h"

#include <openssl/types.h>

namespace TWC {

// The only owner of one OpenSSL memory buffer. Lives on the stack of the routine that
// hands bytes to or takes bytes from OpenSSL; the buffer chain is freed with it.
class TWC_SYNC_EXPORT Bio
{
public:
    Bio();
    ~Bio();
    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;

    operator BIO *() { return _bio; }
    operator const BIO *() const { return _bio; }

private:
    BIO *_bio = nullptr;
};

} // namespace TWC
