#include "creds/keychainseam.h"

#include <QTimer>

namespace TWC {

namespace {
    KeychainSeam::Hook &hook()
    {
        static KeychainSeam::Hook h;
        return h;
    }

    int retryDelayMs = 10000;

    KeychainSeam::Operation operationOf(QKeychain::Job *job)
    {
        if (qobject_cast<QKeychain::WritePasswordJob *>(job)) {
            return KeychainSeam::Operation::Write;
        }
        if (qobject_cast<QKeychain::DeletePasswordJob *>(job)) {
            return KeychainSeam::Operation::Delete;
        }
        return KeychainSeam::Operation::Read;
    }
}

void KeychainSeam::setHook(Hook h)
{
    hook() = std::move(h);
}

void KeychainSeam::start(QKeychain::Job *job)
{
    // The keyring answers through a pointer to the job, and a job in flight cannot be
    // cancelled: one that went with its owner before the answer (credentials of an account
    // removed right after they asked to delete their entries) has the answer land in freed
    // memory. A job that deletes itself once done therefore lives on its own from here; a
    // receiver that went meanwhile just hears nothing. Jobs their owner deletes wait for it.
    if (job->autoDelete()) {
        job->setParent(nullptr);
    }
    if (hook()) {
        const Fault fault = hook()(operationOf(job), job->key());
        if (fault.error != QKeychain::NoError) {
            // Like the real backend, the answer comes from the event loop, never inside start.
            QTimer::singleShot(0, job, [job, fault] {
                job->emitFinishedWithError(fault.error, fault.errorString);
            });
            return;
        }
    }
    job->start();
}

int KeychainSeam::unavailableRetryDelayMs()
{
    return retryDelayMs;
}

void KeychainSeam::setUnavailableRetryDelayMs(int milliseconds)
{
    retryDelayMs = milliseconds;
}

} // namespace TWC
