#pragma once

#include "twcsynclib.h"

#include <QString>

#include <functional>

#include <qt6keychain/keychain.h>

namespace TWC {

// Every keychain job of the library starts through here. Tests install a hook that sees
// each job before it reaches the keychain and may answer it with an error instead, the way
// a missing, locked or broken backend would; they may also shorten the wait before a read
// is retried after the backend was not available.
class TWC_SYNC_EXPORT KeychainSeam
{
public:
    enum class Operation { Read, Write, Delete };

    // NoError: the job goes to the keychain.
    struct Fault
    {
        QKeychain::Error error = QKeychain::NoError;
        QString errorString;
    };

    using Hook = std::function<Fault(Operation operation, const QString &key)>;

    // An empty hook removes the installed one.
    static void setHook(Hook hook);

    // Starts the job, or lets it finish (later, from the event loop) with the hook's error.
    // A job that deletes itself when done no longer goes with its parent: it stays until the
    // keychain has answered. One that does not must be kept by its owner until it finished.
    static void start(QKeychain::Job *job);

    // The wait before a read that found no keychain backend is tried once more.
    static int unavailableRetryDelayMs();
    static void setUnavailableRetryDelayMs(int milliseconds);

    static bool isBackendUnavailable(QKeychain::Error error)
    {
        return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError;
    }
};

} // namespace TWC
