// How a thread that waits for work is told of it: any thread rings, the one waiter wakes
// at the ring or at its own deadline, whichever comes first. A ring while nobody waits is
// kept for the next wait, so none is lost whatever locks the ringer holds.
//
// Threads: ring() from any thread, also one holding other locks (it takes only the bell's
// own, briefly); waitUntil() from the one waiting thread, holding no lock the ringers take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::engine {

class TWakeBell {
public:
    using TClock = std::chrono::steady_clock;

    void ring() {
        {
            std::lock_guard lock(FLock);
            FRung = true;
        }
        FCv.notify_one();
    }

    // Returns at a ring (one since the last wait counts), or at `deadline`
    // (TClock::time_point::max(): none).
    void waitUntil(TClock::time_point deadline) {
        std::unique_lock lock(FLock);
        if (deadline == TClock::time_point::max()) {
            FCv.wait(lock, [this] { return FRung; });
        } else {
            FCv.wait_until(lock, deadline, [this] { return FRung; });
        }
        FRung = false;
    }

private:
    std::mutex FLock;
    std::condition_variable FCv;
    bool FRung = false; // guarded by FLock
};

} // namespace kestrova::engine
