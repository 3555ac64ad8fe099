#pragma once

#include <QString>

namespace TWC {

class AbstractCredentials;

// Turns the credentials type stored with an account (or chosen by the set-up) into a new,
// parentless credentials object; the account that receives it takes ownership.
namespace CredentialsFactory {

    // "http" or empty: password credentials; "dummy": none; "webflow": browser login; any
    // other type: none, with a warning.
    AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory
} // namespace TWC
