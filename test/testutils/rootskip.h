#pragma once

// For tests whose case depends on file permissions, which do not stop root.

#include <QTest>

namespace TestUtils {

// True when the tests run as root, where permission checks do not apply.
bool runningAsRoot();

} // namespace TestUtils

// Skips the running test function (or data row) when the tests run as root. Root passes
// every permission check, so a case about an unreadable or read-only file or folder would
// fail, or pass without testing anything. scripts/test.sh runs the tests as an ordinary user.
#define TWC_SKIP_IF_ROOT()                                                                                   \
    do {                                                                                                      \
        if (TestUtils::runningAsRoot()) {                                                                     \
            QSKIP("File permissions are part of this case and do not apply to root: run the tests as an "    \
                  "ordinary user (scripts/test.sh does)");                                                    \
        }                                                                                                     \
    } while (false)
