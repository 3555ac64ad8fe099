#pragma once

#include "twcsynclib.h"

struct PKCS11_ctx_st;

namespace TWC {

// The only owner of one PKCS#11 library context, which holds a loaded token driver module
// once the owner loads one. The account's encryption state keeps an empty one for its whole
// life and moves a fresh one in when it sets up a token.
class TWC_SYNC_EXPORT Pkcs11Context
{
public:
    enum class State {
        CreateNewContext = 0,
        EmptyContext = 1,
    };

    explicit Pkcs11Context(State state);
    Pkcs11Context(Pkcs11Context &&other) noexcept;
    Pkcs11Context &operator=(Pkcs11Context &&other) noexcept;
    ~Pkcs11Context();
    Pkcs11Context(const Pkcs11Context &) = delete;
    Pkcs11Context &operator=(const Pkcs11Context &) = delete;

    void clear();

    operator PKCS11_ctx_st *() { return _pkcs11Context; }

private:
    PKCS11_ctx_st *_pkcs11Context = nullptr;
};

} // namespace TWC
