#include "encryption/pkcs11context.h"

#include <libp11.h>

#include <utility>

namespace TWC {

Pkcs11Context::Pkcs11Context(State state)
    : _pkcs11Context(state == State::CreateNewContext ? PKCS11_CTX_new() : nullptr)
{
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other) noexcept
    : _pkcs11Context(std::exchange(other._pkcs11Context, nullptr))
{
}

Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other) noexcept
{
    if (&other != this) {
        clear();
        std::swap(_pkcs11Context, other._pkcs11Context);
    }
    return *this;
}

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

void Pkcs11Context::clear()
{
    if (_pkcs11Context) {
        PKCS11_CTX_free(_pkcs11Context);
        _pkcs11Context = nullptr;
    }
}

} // namespace TWC
