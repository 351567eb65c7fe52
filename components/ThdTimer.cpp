#include "components/ThdTimer.h"

#include "platform/Mailbox.h"
#include "platform/ThreadName.h"
#include "platform/UiWait.h"

#include <chrono>
#include <cstdlib>

// --- wake event

void TThreadedTimer::TWakeEvent::signal() {
    std::lock_guard<std::mutex> guard(FLock);
    FSignalled = true;
    FChanged.notify_one();
}

bool TThreadedTimer::TWakeEvent::waitUntil(TClock& clock, TClock::TTimePoint deadline) {
    std::unique_lock<std::mutex> guard(FLock);
    // A deadline already past (a zero interval) only looks at the event.
    const bool signalled =
        clock.waitUntil(guard, FChanged, deadline, [this] { return FSignalled; });
    FSignalled = false;
    return signalled;
}

namespace {

// The level whose nice value is nearest to nice; of two as near, the lower priority.
platform::TThreadPriority nearestLevel(int nice) {
    using platform::TThreadPriority;
    auto distance = [nice](TThreadPriority level) {
        return std::abs(platform::niceOf(level) - nice);
    };
    TThreadPriority best = TThreadPriority::tpIdle;
    for (int i = 1; i <= static_cast<int>(TThreadPriority::tpTimeCritical); ++i)
        if (distance(static_cast<TThreadPriority>(i)) < distance(best))
            best = static_cast<TThreadPriority>(i);
    return best;
}

} // namespace

// --- timer

TThreadedTimer::TThreadedTimer(QObject* owner, TClock& clock) : QObject(owner), FClock(clock) {
    FThread = std::thread([this] { execute(); });
    // The thread goes by the timer's object name ("VisTimer"), "timer" until it has one.
    platform::nameThread(FThread, "timer");
    connect(this, &QObject::objectNameChanged, this, [this](const QString& name) {
        platform::nameThread(FThread, name.isEmpty() ? "timer" : name.toUtf8().constData());
    });
}

TThreadedTimer::~TThreadedTimer() {
    FTerminated.store(true, std::memory_order_release);
    FWake.signal();
    // The thread may be blocked in a hand-over that only this thread can serve, so wait
    // while serving events; the thread wakes this wait as it ends. Without a mailbox no
    // hand-over can be pending (the call fails at once), and the thread ends by itself.
    if (platform::TMailbox::instance())
        platform::waitUntil(FEnded);
    FThread.join(); // the thread has returned or is returning: no real wait here
}

void TThreadedTimer::setEnabled(bool value) {
    if (value == FEnabled.load(std::memory_order_relaxed))
        return;
    restartCount();
    FEnabled.store(value, std::memory_order_relaxed);
    // On with interval 0 and AllowZero off: the flag reads true, the thread stays parked.
    const bool running = value && (FIntervalMs.load(std::memory_order_relaxed) != 0 || FAllowZero);
    if (!running && !FRunning)
        return; // it stays parked: nothing to wake
    FRunning = running;
    updateParked();
}

void TThreadedTimer::setInterval(std::uint32_t valueMs) {
    if (valueMs == FIntervalMs.load(std::memory_order_relaxed))
        return;
    const bool wasEnabled = enabled();
    setEnabled(false);
    FIntervalMs.store(valueMs, std::memory_order_release);
    setEnabled(wasEnabled);
}

void TThreadedTimer::setSuspended(bool value) {
    if (value == FSuspended)
        return;
    // Suspended, the ticks it would have fired count from the last tick (or change of
    // state); resumed, the count of a full interval starts.
    if (value)
        FMissed = 0;
    else
        restartCount();
    FSuspended = value;
    if (FRunning)
        updateParked();
}

std::uint32_t TThreadedTimer::missedTicks() const {
    const std::uint32_t intervalMs = FIntervalMs.load(std::memory_order_relaxed);
    if (!FSuspended || !FRunning || intervalMs == 0)
        return FMissed;
    const auto sinceMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(FClock.now() - FCountFrom).count();
    return FMissed + static_cast<std::uint32_t>(sinceMs / intervalMs);
}

void TThreadedTimer::restartCount() {
    FMissed = missedTicks();
    FCountFrom = FClock.now();
}

void TThreadedTimer::updateParked() {
    FParked.store(!FRunning || FSuspended, std::memory_order_release);
    FWake.signal();
}

platform::TThreadPriority TThreadedTimer::threadPriority() const {
    std::lock_guard<std::mutex> guard(FPriorityLock);
    return FPriority;
}

void TThreadedTimer::setThreadPriority(platform::TThreadPriority value) {
    std::lock_guard<std::mutex> guard(FPriorityLock);
    // Before the thread has recorded its id the level waits here; the thread applies it
    // as it starts. A refused raise is ignored and the thread keeps its level.
    if (FTid == 0 || platform::setThreadNice(FTid, platform::niceOf(value)))
        FPriority = value;
}

pid_t TThreadedTimer::threadId() const {
    std::lock_guard<std::mutex> guard(FPriorityLock);
    return FTid;
}

void TThreadedTimer::execute() {
    {
        std::lock_guard<std::mutex> guard(FPriorityLock);
        FTid = platform::currentThreadId();
        if (!platform::setThreadNice(FTid, platform::niceOf(FPriority)))
            FPriority = nearestLevel(platform::threadNice(FTid)); // what it inherited
    }
    while (!FTerminated.load(std::memory_order_acquire)) {
        const TClock::TTimePoint deadline =
            FParked.load(std::memory_order_acquire)
                ? TClock::kNever
                : FClock.now() +
                      std::chrono::milliseconds(FIntervalMs.load(std::memory_order_acquire));
        const bool signalled = FWake.waitUntil(FClock, deadline);
        if (signalled || FTerminated.load(std::memory_order_acquire))
            continue;
        try {
            platform::call([this] { dispatch(); });
        } catch (...) {
            // A failing handler ends this timer's loop and nothing else; the timer fires
            // no more.
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(FPriorityLock);
        FTid = 0; // the id may be reused by another thread from now on
    }
    FEnded.store(true, std::memory_order_release);
    platform::wake();
}

void TThreadedTimer::dispatch() {
    // Tested here, on the UI thread, so a tick handed over just before the timer was
    // switched off or suspended calls nothing.
    if (!FEnabled.load(std::memory_order_relaxed) || FSuspended || !OnTimer)
        return;
    // A copy: the handler may assign OnTimer while it runs.
    const TNotifyEvent handler = OnTimer;
    handler(this);
    // The thread counts its next interval from the handler's return; so does this.
    FCountFrom = FClock.now();
}
