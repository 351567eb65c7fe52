#pragma once
// A timer whose ticks are measured by a thread of its own, not by the window system.
//
// Each timer owns one std::thread that waits on an auto-reset wake event with the
// interval as time-out, counted on the timer's clock (the steady clock unless a test
// gives it another). Only a wait that runs out produces a tick; the tick is handed
// to the UI thread through platform::call, and the timer thread blocks until the
// handler has run, so ticks never pile up and late ticks are not made up. Every change
// of state (switching on or off, a new interval, destruction) signals the wake event,
// so the count of the interval starts again from that moment.
//
// A suspended timer (its window cannot be seen) keeps its thread parked whatever Enabled
// says, and counts the ticks it would have fired instead, so that its owner can catch up
// in one go when it resumes; enabled() keeps reading as set.
//
// Threads: the UI thread creates and destroys the timer, writes every property and runs
// every OnTimer call. The timer thread only waits, reads the interval, the parked state
// and the terminated flag, and hands ticks over.
//
// Destruction serves a tick that is already handed over, so an enabled timer may call
// its handler once more while it is destroyed. An owner whose handler uses the owner's
// own members must therefore switch its timers off or delete them in its destructor
// body: Qt deletes child objects only after the owner's members are gone.
//
// Limits: a handler must not delete its own timer (the destructor would wait for the
// thread that is blocked on that very handler); use deleteLater() instead.

#include "components/Clock.h"
#include "platform/ThreadPriority.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

class TThreadedTimer : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TThreadedTimer* sender)>;

    // The thread starts parked: disabled, interval 1000 ms, priority tpNormal. clock must
    // outlive the timer.
    explicit TThreadedTimer(QObject* owner = nullptr, TClock& clock = TClock::steady());
    // Ends the thread, serving its pending hand-over meanwhile (see the .cpp).
    ~TThreadedTimer() override;
    TThreadedTimer(const TThreadedTimer&) = delete;
    TThreadedTimer& operator=(const TThreadedTimer&) = delete;

    int Tag = 0;          // free for the owner's state; UI thread only
    TNotifyEvent OnTimer; // called with this timer as sender; UI thread only

    // Consulted only when the timer is switched on (also inside setInterval).
    bool allowZero() const { return FAllowZero; }
    void setAllowZero(bool value) { FAllowZero = value; }

    // Switching on starts a full interval; switching on a running timer changes nothing.
    bool enabled() const { return FEnabled.load(std::memory_order_relaxed); }
    void setEnabled(bool value);

    // While suspended the thread stays parked and no tick is handed over, also one handed
    // over just before; Enabled and the interval may change meanwhile. Resuming an enabled
    // timer starts a full interval.
    bool suspended() const { return FSuspended; }
    void setSuspended(bool value);
    // The ticks the timer would have fired during its last suspension, up to now while it
    // lasts: the count restarts with every change of state, as the ticks themselves would.
    std::uint32_t missedTicks() const;

    // Milliseconds. A new value restarts a running timer's count; a disabled timer only
    // stores it.
    std::uint32_t interval() const { return FIntervalMs.load(std::memory_order_relaxed); }
    void setInterval(std::uint32_t valueMs);

    // Applied to the timer thread at once, whether the timer runs or not. Reads the
    // level last applied, not one guessed from the thread's nice value: a level the
    // system refuses (a raise without privilege) is ignored and the read-back stays, and
    // a renice from outside (the idle class the program puts itself into) leaves it too.
    // Before the thread runs it reads the level asked for, which the thread applies as it
    // starts; should the system refuse it then, it reads the level nearest to the nice
    // value the thread inherited.
    platform::TThreadPriority threadPriority() const;
    void setThreadPriority(platform::TThreadPriority value);

    // The timer thread's id: 0 before it has started and after it has ended.
    pid_t threadId() const;

private:
    // Auto-reset event: signal() sets it, a wait that sees it consumes it.
    class TWakeEvent {
    public:
        void signal();
        // Returns true when signalled, false when deadline came first (kNever: it never
        // does).
        bool waitUntil(TClock& clock, TClock::TTimePoint deadline);

    private:
        std::mutex FLock;
        std::condition_variable FChanged;
        bool FSignalled = false; // guarded by FLock
    };

    void execute();  // timer thread
    void dispatch(); // UI thread
    // UI thread: parks or wakes the thread after a change of state; the wake restarts the
    // count of the interval.
    void updateParked();
    // UI thread: adds the ticks missed since FCountFrom to FMissed, and restarts the count.
    void restartCount();

    // --- immutable
    TClock& FClock;
    // --- written by the UI thread, read by the timer thread
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FParked{true};
    std::atomic<bool> FTerminated{false};
    std::atomic<std::uint32_t> FIntervalMs{1000};
    // --- UI thread only
    bool FAllowZero = false;
    bool FRunning = false;   // enabled with an interval that ticks (nonzero, or AllowZero)
    bool FSuspended = false; // see setSuspended
    // Where the count of the interval started: the last change of state or the last tick.
    TClock::TTimePoint FCountFrom;
    std::uint32_t FMissed = 0; // ticks missed during the suspension, up to FCountFrom
    // --- written by the timer thread as it ends, read by the UI thread
    std::atomic<bool> FEnded{false};
    // --- guarded by FPriorityLock: the thread's id (0 before it has started or after it
    // has ended) and its level: while the id is 0 the level asked for, which the thread
    // applies when it starts; from then on the level last applied
    mutable std::mutex FPriorityLock;
    pid_t FTid = 0;
    platform::TThreadPriority FPriority = platform::TThreadPriority::tpNormal;

    TWakeEvent FWake;
    std::thread FThread; // last member: starts once everything above exists
};
