#pragma once

// Takes every thread of the global thread pool while it lives, so that work handed to the
// pool meanwhile (a folder's local listing, say) waits; release() lets it run. A test can so
// decide when such work runs, instead of racing it.

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace TestUtils {

class ThreadPoolHold
{
public:
    ThreadPoolHold()
        : _state(std::make_shared<State>())
        , _threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < _threads; ++i) {
            QThreadPool::globalInstance()->start([state = _state] {
                state->taken.release();
                state->go.acquire();
            });
        }
        // Returns once every thread is ours: what comes now queues behind.
        _state->taken.acquire(_threads);
    }

    ~ThreadPoolHold() { releaseAndWait(); }

    ThreadPoolHold(const ThreadPoolHold &) = delete;
    ThreadPoolHold &operator=(const ThreadPoolHold &) = delete;

    // Lets the queued work run and returns once all of it has ended; what it reported is then
    // queued for the event loop.
    void releaseAndWait()
    {
        if (!_released) {
            _released = true;
            _state->go.release(_threads);
        }
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    struct State
    {
        QSemaphore taken;
        QSemaphore go;
    };
    std::shared_ptr<State> _state;
    int _threads = 0;
    bool _released = false;
};

} // namespace TestUtils
