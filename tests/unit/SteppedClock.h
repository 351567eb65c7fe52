#pragma once
// A clock that a test steps by hand, for the threaded timers and the idle animation: the
// real threads and the real hand-overs to the UI thread, only the time is the test's.
//
// Its time stands still until the test moves it. step(ms) goes forward in the order of
// the waits' own deadlines: to each deadline within the step it lets the thread whose
// wait came due run, serving the UI thread's events until that thread waits again, and
// so on to the end of the step. When step() returns, every thread on the clock waits for
// a deadline still to come (or for none), so what was due within the step has happened,
// and what has not happened by then cannot happen before the next step: a check that
// nothing fired needs no sleep.
//
// The test tells the clock how many threads wait on it (the constructor, setThreads):
// until that many are in a wait the clock is not settled. A thread whose wait is due, or
// that was woken and has not yet looked, counts as running.
//
// Threads: step, advance, settle and the queries on the UI thread; now() and waitUntil()
// on any. The mutexes that the waits hold must outlive the clock's use of them (they do:
// they belong to the timers and workers, which the UI thread destroys).

#include "components/Clock.h"
#include "platform/Mailbox.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Serves the UI thread's events until done() holds, looking after each batch of events
// (not every 10 ms as QTest::qWaitFor does): for what events bring about, such as a thread
// that wakes the UI thread once it waits, or ticks handed over. False after timeoutMs.
inline bool serveEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    bool late = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&late] { late = true; });
    limit.start(timeoutMs);
    while (!done()) {
        if (late)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class TSteppedClock final : public TClock {
public:
    explicit TSteppedClock(int threads = 1) : FThreads(threads) {}

    TTimePoint now() const override { return TTimePoint(TTimePoint::duration(FNow.load())); }

    bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& changed,
                   TTimePoint deadline, const std::function<bool()>& woken) override {
        TWaiter self{guard.mutex(), &changed, deadline, &woken};
        {
            std::lock_guard<std::mutex> lock(FLock);
            FWaiters.push_back(&self);
            ++FWaits;
        }
        // A settle() on the UI thread looks again (it sleeps in the event loop meanwhile).
        platform::wake();
        changed.wait(guard, [&] { return woken() || now() >= deadline; });
        {
            std::lock_guard<std::mutex> lock(FLock);
            FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), &self));
        }
        return woken();
    }

    // Milliseconds since the clock was made, for readable expectations.
    long long ms() const { return msAt(now()); }
    static long long msAt(TTimePoint t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - kStart).count();
    }

    void setThreads(int threads) { FThreads = threads; }

    // Moves the time on by ms, in the order of the deadlines that fall within, and returns
    // settled (see the top). A failure if the threads do not settle.
    void step(long long ms) {
        const TTimePoint target = now() + std::chrono::milliseconds(ms);
        // More waits due than any test means: a thread that wakes when it should not would
        // otherwise be stepped through every one of them.
        for (int due = 0;; ++due) {
            if (!settle())
                return;
            const TTimePoint next = nextDeadline();
            if (next > target)
                break;
            if (due == kMaxDuePerStep) {
                ADD_FAILURE() << "more than " << kMaxDuePerStep << " waits came due in one step";
                return;
            }
            moveTo(next);
        }
        moveTo(target);
        settle();
    }

    // Moves the time on by ms at once and wakes the waits, without waiting for what they
    // do: for a handler that stands for one that takes its time, or a test that wants the
    // threads running while it looks.
    void advance(long long ms) { moveTo(now() + std::chrono::milliseconds(ms)); }

    // Serves the UI thread's events until the clock is settled; false (and a failure)
    // when it is not within 10 s.
    bool settle() {
        if (serveEventsUntil([this] { return settled(); }))
            return true;
        ADD_FAILURE() << "the clock's threads did not settle within 10 s";
        return false;
    }

    // The deadlines of the waits under way, earliest first (kNever for a wait without one).
    std::vector<TTimePoint> deadlines() {
        std::vector<TTimePoint> all;
        forEachWaiter([&all](const TWaiter& w) { all.push_back(w.deadline); });
        std::sort(all.begin(), all.end());
        return all;
    }
    // How many waits have begun on the clock so far.
    int waits() {
        std::lock_guard<std::mutex> lock(FLock);
        return FWaits;
    }

private:
    struct TWaiter {
        std::mutex* lock;
        std::condition_variable* changed;
        TTimePoint deadline;
        const std::function<bool()>* woken;
    };

    static constexpr int kMaxDuePerStep = 100000;
    // Far from the steady clock's zero, so a deadline before the start is still a time.
    static constexpr TTimePoint kStart = TTimePoint(std::chrono::hours(1));

    // Runs fn on each waiter that is still in its wait, with the waiter's own mutex held:
    // the wait has then not returned and its record and woken() are alive. Takes the
    // locks in the waiters' order: theirs, then the clock's.
    void forEachWaiter(const std::function<void(const TWaiter&)>& fn) {
        std::vector<TWaiter> seen;
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (const TWaiter* w : FWaiters)
                seen.push_back(*w);
        }
        for (const TWaiter& copy : seen) {
            std::lock_guard<std::mutex> theirs(*copy.lock);
            std::lock_guard<std::mutex> lock(FLock);
            const auto still = std::find_if(FWaiters.begin(), FWaiters.end(), [&](TWaiter* w) {
                return w->lock == copy.lock && w->changed == copy.changed;
            });
            if (still != FWaiters.end())
                fn(**still);
        }
    }

    bool settled() {
        int resting = 0;
        const TTimePoint at = now();
        forEachWaiter([&](const TWaiter& w) {
            if (!(*w.woken)() && w.deadline > at)
                ++resting;
        });
        return resting == FThreads;
    }

    TTimePoint nextDeadline() {
        const std::vector<TTimePoint> all = deadlines();
        return all.empty() ? kNever : all.front();
    }

    void moveTo(TTimePoint t) {
        FNow.store(std::max(now(), t).time_since_epoch().count());
        forEachWaiter([](const TWaiter& w) { w.changed->notify_all(); });
    }

    std::atomic<TTimePoint::rep> FNow{kStart.time_since_epoch().count()};
    int FThreads;     // UI thread only
    std::mutex FLock; // guards FWaiters and FWaits
    std::vector<TWaiter*> FWaiters;
    int FWaits = 0;
};
