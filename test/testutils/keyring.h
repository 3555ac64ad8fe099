#pragma once

#include "account/account.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace TestUtils {

// Tests of the real keychain run one test function of the binary again inside a private
// D-Bus session with an unlocked gnome-keyring and a home of its own (HOME and the XDG
// folders below keyringHome()), so nothing reaches the user's keychain or settings.
//
//   void MyTest::testKeychain() {
//       if (!TestUtils::runInKeyring("testKeychain")) {
//           return; // the parent: the child's outcome is reported already
//       }
//       ... the real check, in the child ...
//   }
//
// In the parent it runs the child, reports a failed child with QFAIL-style failure and a
// keyring that cannot be started (or is not installed) as a skip, or as a failure when the
// environment has CI=true, and answers false. In the child it answers true at once.
bool runInKeyring(const char *testFunction);

// The child's private home folder; empty outside such a child.
QString keyringHome();

// The entry the account's credentials keep in the keychain under the user's name followed by
// the suffix, read as the program reads it; nothing when it is missing or the keychain fails.
std::optional<QByteArray> readAccountKeychainEntry(const TWC::AccountPtr &account, const QString &user, const char *suffix);

} // namespace TestUtils
