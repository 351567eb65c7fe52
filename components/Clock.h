#pragma once
// The time that the threaded timers and the idle animation count and wait on.
//
// The program runs on the steady clock, so a change of the wall clock neither stretches
// nor cuts a wait. A test may hand a timer or the animation a clock of its own that it
// steps by hand: what is due after an interval then happens at exactly that interval,
// and what must not happen is seen not to without waiting for it.
//
// Threads: now() from any thread; waitUntil() on the thread that waits (a timer's thread,
// the animation's worker), with the lock of the condition variable it waits on held.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class TClock {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    // A deadline that never comes: such a wait ends only once woken() holds.
    static constexpr TTimePoint kNever = TTimePoint::max();

    virtual ~TClock() = default;

    virtual TTimePoint now() const = 0;

    // Blocks on changed, whose mutex guard holds, until woken() holds (returns true) or
    // deadline has come on this clock (returns false, unless woken() holds by then too).
    // woken() is looked at first, so a wake-up set before the call is never lost, and a
    // deadline already past only looks at it. Whoever makes woken() true notifies changed
    // under its mutex.
    virtual bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& changed,
                           TTimePoint deadline, const std::function<bool()>& woken) = 0;

    // The steady clock: what every timer and the idle animation use unless given another.
    static TClock& steady();
};

class TSteadyClock final : public TClock {
public:
    TTimePoint now() const override { return std::chrono::steady_clock::now(); }

    bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& changed,
                   TTimePoint deadline, const std::function<bool()>& woken) override {
        // No time-out at all rather than one at the end of time, which the conversion to
        // the system's own time would have to survive.
        if (deadline == kNever) {
            changed.wait(guard, woken);
            return true;
        }
        return changed.wait_until(guard, deadline, woken);
    }
};

inline TClock& TClock::steady() {
    static TSteadyClock clock;
    return clock;
}
