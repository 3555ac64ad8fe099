#pragma once

// Shared by the files of ClientSideEncryption only.

#include "encryption/clientsideencryption.h"

#include <QFutureWatcher>

namespace TWC {

namespace e2eKeychain {
    // The user part of each own keychain entry is the credentials' user followed by one of
    // these; another user's certificate is kept under that user's id, the certificate
    // suffix and the sharing suffix.
    inline constexpr char certificateSuffix[] = "_e2e-certificate";
    inline constexpr char privateKeySuffix[] = "_e2e-private";
    inline constexpr char publicKeySuffix[] = "_e2e-public";
    inline constexpr char mnemonicSuffix[] = "_e2e-mnemonic";
    inline constexpr char sharingSuffix[] = "_sharing";
}

} // namespace TWC
