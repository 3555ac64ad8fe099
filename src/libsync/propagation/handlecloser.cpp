/*
 * Queues descriptors under one mutex and closes them on a worker thread that close() starts on
 * first use. The destructor sets the stop flag under the lock, wakes the worker and joins it. The
 * worker drains the queue before it returns, so every descriptor close() accepted is closed by the
 * time the destructor ends.
 */
#include "propagation/handlecloser.h"

#include <system_error>

#include <unistd.h>

namespace TWC {

HandleCloser::~HandleCloser()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wakeUp.notify_one();
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool HandleCloser::close(int fd)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping || _waiting.size() >= maximumWaiting) {
            return false;
        }
        if (!_thread.joinable()) {
            try {
                _thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                // No thread to be had: the caller closes, and waits, itself.
                return false;
            }
        }
        _waiting.push_back(fd);
    }
    _wakeUp.notify_one();
    return true;
}

void HandleCloser::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wakeUp.wait(lock, [this] { return _stopping || !_waiting.empty(); });
        if (_waiting.empty()) {
            // Stopping, and everything queued is closed.
            return;
        }
        const int fd = _waiting.front();
        _waiting.pop_front();
        // The lock is released around ::close(), which may block, so close() can keep queueing
        // meanwhile and the destructor can set _stopping.
        lock.unlock();
        ::close(fd);
        lock.lock();
    }
}

} // namespace TWC
