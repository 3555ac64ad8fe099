#pragma once

#include "twcsynclib.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace TWC {

// Closes file descriptors on a thread of its own. A folder held open while it is removed
// keeps its blocks until its last descriptor closes, and on a disk mounted with "discard"
// freeing them waits for the disk; closing here leaves that wait off the propagation's
// thread. Owned by the propagator; its destructor closes what is still queued and ends the
// thread.
class TWC_SYNC_EXPORT HandleCloser
{
public:
    HandleCloser() = default;
    ~HandleCloser();
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;

    // Takes the descriptor and closes it soon. With too many waiting already it refuses, and
    // the descriptor stays the caller's: a process has only so many.
    bool close(int fd);

    static constexpr std::size_t maximumWaiting = 32;

private:
    void run();

    std::mutex _mutex;
    std::condition_variable _wakeUp;
    std::deque<int> _waiting;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace TWC
