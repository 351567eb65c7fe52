// TThreadedTimer against the real mailbox and the real UI-thread event loop.
// Time bounds are one-sided and generous: a tick may come late on a loaded machine, but
// it never comes early, and a restarted count is told apart from a running one by a
// margin of hundreds of milliseconds.
#include "components/ThdTimer.h"

#include "Serve.h"
#include "platform/ThreadPriority.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <linux/capability.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
// Levels by name in failure messages.
void PrintTo(TThreadPriority level, std::ostream* os) {
    static const char* const names[] = {"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                        "tpHigher", "tpHighest", "tpTimeCritical"};
    *os << names[static_cast<int>(level)];
}
} // namespace platform

using namespace testing_serve;
using platform::TThreadPriority;

namespace {

// Records every call of a timer's handler: its start and end time, and whether a call
// ever began while another was running.
struct TTickLog {
    std::vector<Clock::time_point> starts;
    std::vector<Clock::time_point> ends;
    bool overlapped = false;
    bool running = false;

    void attach(TThreadedTimer& timer, std::function<void(TThreadedTimer*)> body = {}) {
        timer.OnTimer = [this, body](TThreadedTimer* sender) {
            overlapped = overlapped || running;
            running = true;
            starts.push_back(Clock::now());
            if (body)
                body(sender);
            ends.push_back(Clock::now());
            running = false;
        };
    }
    std::size_t count() const { return starts.size(); }
};

// Takes CAP_SYS_NICE out of the calling thread's effective set while it lives, so a
// raise is refused as it is for an ordinary user, also when the tests run as root.
// Capabilities belong to each thread: threads created meanwhile start without it, the
// rest of the process keeps it. Does nothing for a user who never had it.
class TNoNicePrivilege {
public:
    TNoNicePrivilege() {
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {FSaved[0], FSaved[1]};
        lowered[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
        FLowered = ::syscall(SYS_capset, &FHeader, lowered) == 0;
    }
    ~TNoNicePrivilege() {
        if (FLowered)
            ::syscall(SYS_capset, &FHeader, FSaved);
    }
    TNoNicePrivilege(const TNoNicePrivilege&) = delete;
    TNoNicePrivilege& operator=(const TNoNicePrivilege&) = delete;

private:
    __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct FSaved[2] = {};
    bool FLowered = false;
};

} // namespace

TEST(ThreadedTimer, NewTimerHasItsDefaultsAndNeverFires) {
    auto timer = std::make_unique<TThreadedTimer>();
    EXPECT_FALSE(timer->enabled());
    EXPECT_EQ(timer->interval(), 1000u);
    EXPECT_FALSE(timer->allowZero());
    EXPECT_EQ(timer->Tag, 0);
    EXPECT_EQ(timer->threadPriority(), TThreadPriority::tpNormal);
    TTickLog log;
    log.attach(*timer);
    timer->setInterval(20);
    serveFor(300);
    EXPECT_EQ(log.count(), 0u);
    timer.reset(); // a parked thread ends as soon as it is woken
}

TEST(ThreadedTimer, FirstTickComesOneIntervalAfterSwitchingOn) {
    TTickLog log; // declared first: a timer's last tick may come while it is destroyed
    TThreadedTimer timer;
    timer.setInterval(200);
    log.attach(timer);
    const auto on = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 3; }));
    EXPECT_GE(msSince(on, log.starts[0]), 180);
    // Each further wait starts after the previous handler returned.
    for (std::size_t i = 1; i < log.count(); ++i)
        EXPECT_GE(msSince(log.ends[i - 1], log.starts[i]), 180) << "tick " << i;
}

// A timer running with a 1000 ms interval gets one write half-way through its count;
// the first tick after the write tells whether the count went on or started again.
struct TWriteCase {
    const char* name;
    std::function<void(TThreadedTimer&)> write;
    long long minAfterWriteMs; // the first tick never comes earlier than this after the write
    long long maxAfterWriteMs; // ... nor later (only for writes that must not restart)
};

class ThreadedTimerWrite : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(ThreadedTimerWrite, RestartsTheCountOnlyWhenItShould) {
    const TWriteCase& c = GetParam();
    TTickLog log;
    TThreadedTimer timer;
    timer.setInterval(1000);
    log.attach(timer);
    timer.setEnabled(true);
    serveFor(500);
    ASSERT_EQ(log.count(), 0u);
    const auto written = Clock::now();
    c.write(timer);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
    EXPECT_GE(msSince(written, log.starts[0]), c.minAfterWriteMs);
    EXPECT_LT(msSince(written, log.starts[0]), c.maxAfterWriteMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadedTimerWrite,
    ::testing::Values(
        // Not restarted: due about 500 ms after the write, a restart would give >= 1000.
        TWriteCase{"SwitchOnAgain", [](TThreadedTimer& t) { t.setEnabled(true); }, 0, 900},
        TWriteCase{"SameInterval", [](TThreadedTimer& t) { t.setInterval(1000); }, 0, 900},
        // Restarted with the new interval, counted from the write.
        TWriteCase{"NewInterval", [](TThreadedTimer& t) { t.setInterval(400); }, 360, 1000000},
        TWriteCase{"OffThenOn",
                   [](TThreadedTimer& t) {
                       t.setEnabled(false);
                       t.setEnabled(true);
                   },
                   900, 1000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadedTimer, DisabledTimerOnlyStoresANewInterval) {
    TTickLog log;
    TThreadedTimer timer;
    log.attach(timer);
    timer.setInterval(30);
    EXPECT_EQ(timer.interval(), 30u);
    EXPECT_FALSE(timer.enabled());
    serveFor(300);
    EXPECT_EQ(log.count(), 0u);
    const auto on = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
    EXPECT_GE(msSince(on, log.starts[0]), 27);
}

// How often a thread of this process has gone to sleep (voluntary context switches).
static long long sleepsOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    return -1;
}

// While its window cannot be seen a timer rests: its thread sleeps without a time-out,
// it reads as enabled, and it counts the ticks it would have fired, also across a switch
// off and on and a new interval; resumed, it ticks a full interval later.
TEST(ThreadedTimer, ASuspendedTimerSleepsCountsWhatItMissesAndResumesWithAFullInterval) {
    TTickLog log;
    TThreadedTimer timer;
    log.attach(timer);
    timer.setInterval(50);
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
    timer.setSuspended(true);
    EXPECT_TRUE(timer.suspended());
    EXPECT_TRUE(timer.enabled());
    const std::size_t ticked = log.count();
    const auto suspended = Clock::now();
    serveFor(100); // a tick handed over just before the suspension is dropped too
    const long long sleeps = sleepsOf(timer.threadId());
    serveFor(400);
    EXPECT_EQ(log.count(), ticked);
    EXPECT_LE(sleepsOf(timer.threadId()) - sleeps, 1) << "the parked thread woke meanwhile";
    const long long firstMs = msSince(suspended);
    EXPECT_GE(timer.missedTicks(), 500u / 50);
    EXPECT_LE(timer.missedTicks(), static_cast<std::uint32_t>(firstMs / 50));

    // Off: nothing is missed; on again with another interval: counted from there.
    const std::uint32_t beforeOff = timer.missedTicks();
    timer.setEnabled(false);
    serveFor(300);
    EXPECT_EQ(timer.missedTicks(), beforeOff);
    timer.setInterval(100);
    const auto on = Clock::now();
    timer.setEnabled(true);
    serveFor(450);
    EXPECT_GE(timer.missedTicks(), beforeOff + 4);
    EXPECT_LE(timer.missedTicks(), beforeOff + msSince(on) / 100);
    EXPECT_EQ(log.count(), ticked);

    const auto resumed = Clock::now();
    timer.setSuspended(false);
    ASSERT_TRUE(serveUntil([&] { return log.count() > ticked; }));
    EXPECT_GE(msSince(resumed, log.starts[ticked]), 90);
    // The next suspension counts afresh.
    timer.setSuspended(true);
    EXPECT_EQ(timer.missedTicks(), 0u);
}

TEST(ThreadedTimer, ZeroIntervalWithoutAllowZeroStaysParked) {
    TTickLog log;
    TThreadedTimer timer;
    log.attach(timer);
    timer.setInterval(0);
    timer.setEnabled(true);
    EXPECT_TRUE(timer.enabled());
    serveFor(300);
    EXPECT_EQ(log.count(), 0u);
    // A non-zero interval starts it, the first tick one interval after the write.
    const auto written = Clock::now();
    timer.setInterval(200);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
    EXPECT_GE(msSince(written, log.starts[0]), 180);
}

TEST(ThreadedTimer, ZeroIntervalWithAllowZeroFiresBackToBackWithoutOverlap) {
    TTickLog log;
    TThreadedTimer timer;
    log.attach(timer);
    timer.setInterval(0);
    timer.setAllowZero(true);
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 50; }));
    // AllowZero is looked at only when the timer is switched on.
    timer.setAllowZero(false);
    const std::size_t before = log.count();
    ASSERT_TRUE(serveUntil([&] { return log.count() >= before + 50; }));
    timer.setEnabled(false);
    const std::size_t atOff = log.count();
    serveFor(100);
    EXPECT_EQ(log.count(), atOff);
    EXPECT_FALSE(log.overlapped);
}

TEST(ThreadedTimer, SlowHandlerNeverPilesUpTicks) {
    TTickLog log;
    TThreadedTimer timer;
    // Blocks the UI thread four times as long as the interval.
    log.attach(timer, [](TThreadedTimer*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    timer.setInterval(50);
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 4; }));
    timer.setEnabled(false);
    EXPECT_FALSE(log.overlapped);
    // No tick was waiting when a handler returned: the next one came a full interval later.
    for (std::size_t i = 1; i < log.count(); ++i)
        EXPECT_GE(msSince(log.ends[i - 1], log.starts[i]), 45) << "tick " << i;
}

TEST(ThreadedTimer, HandlerThatSwitchesItsTimerOffGetsNoFurtherCall) {
    TTickLog log;
    TThreadedTimer timer;
    log.attach(timer, [](TThreadedTimer* sender) { sender->setEnabled(false); });
    timer.setInterval(30);
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
    serveFor(300);
    EXPECT_EQ(log.count(), 1u);
    // Switching it on again starts a full interval.
    const auto on = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 2; }));
    EXPECT_GE(msSince(on, log.starts[1]), 27);
}

TEST(ThreadedTimer, HandlerSeesItsTimerAsSenderAndMayUseTag) {
    TThreadedTimer* seen = nullptr;
    TThreadedTimer timer;
    timer.OnTimer = [&](TThreadedTimer* sender) {
        seen = sender;
        ++sender->Tag;
    };
    timer.setInterval(20);
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return timer.Tag >= 3; }));
    EXPECT_EQ(seen, &timer);
}

TEST(ThreadedTimer, UnassignedHandlerTicksDoNothing) {
    TTickLog log;
    TThreadedTimer timer;
    timer.setInterval(10);
    timer.setEnabled(true);
    serveFor(200); // each dispatch finds no handler
    log.attach(timer);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 1; }));
}

// The UI thread does not serve events while the timer runs out, so its thread blocks in
// the hand-over; the destructor must serve that hand-over to end the thread.
TEST(ThreadedTimer, DestroyingDuringAHandOverCompletes) {
    for (const bool enabledAtDestruction : {true, false}) {
        SCOPED_TRACE(enabledAtDestruction ? "enabled" : "switched off first");
        auto timer = std::make_unique<TThreadedTimer>();
        TTickLog log;
        log.attach(*timer);
        timer->setInterval(20);
        timer->setEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!enabledAtDestruction)
            timer->setEnabled(false);
        timer.reset();
        // The handed-over tick runs at most once, and only if the timer was still on.
        EXPECT_LE(log.count(), enabledAtDestruction ? 1u : 0u);
        serveFor(50);
        EXPECT_LE(log.count(), enabledAtDestruction ? 1u : 0u);
    }
}

TEST(ThreadedTimer, ThrowingHandlerEndsThatTimerOnly) {
    TTickLog failingLog;
    TTickLog healthyLog;
    TThreadedTimer failing;
    TThreadedTimer healthy;
    failingLog.attach(failing, [](TThreadedTimer*) { throw std::runtime_error("handler failed"); });
    healthyLog.attach(healthy);
    failing.setInterval(20);
    healthy.setInterval(20);
    failing.setEnabled(true);
    healthy.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return failingLog.starts.size() >= 1; }));
    const std::size_t healthyBefore = healthyLog.count();
    ASSERT_TRUE(serveUntil([&] { return healthyLog.count() >= healthyBefore + 10; }));
    EXPECT_EQ(failingLog.starts.size(), 1u);
    // Its thread has ended; writes still behave and fire nothing.
    EXPECT_EQ(failing.threadId(), 0);
    failing.setEnabled(false);
    failing.setEnabled(true);
    serveFor(100);
    EXPECT_EQ(failingLog.starts.size(), 1u);
}

// The level read back is the one last applied to the thread, whatever its nice value
// reads: a value between two levels used to read tpNormal.
TEST(ThreadedTimer, ThreadPriorityAppliesAtOnceAndReadsTheLevelLastApplied) {
    if (platform::threadNice(platform::currentThreadId()) > 5)
        GTEST_SKIP() << "the test process runs above nice 5; lowering to it is a raise";
    TThreadedTimer timer;
    // Most likely before the thread has recorded its id; applied as it starts.
    timer.setThreadPriority(TThreadPriority::tpLower);
    EXPECT_EQ(timer.threadPriority(), TThreadPriority::tpLower);
    ASSERT_TRUE(serveUntil([&] { return timer.threadId() != 0; }));
    EXPECT_EQ(platform::threadNice(timer.threadId()), 5);
    EXPECT_EQ(timer.threadPriority(), TThreadPriority::tpLower);
    // Lowered from outside, as the program's idle class lowers every thread it has.
    ASSERT_TRUE(platform::setThreadNice(timer.threadId(), 7));
    EXPECT_EQ(timer.threadPriority(), TThreadPriority::tpLower);
    // Parked or running alike.
    timer.setThreadPriority(TThreadPriority::tpIdle);
    EXPECT_EQ(platform::threadNice(timer.threadId()), 19);
    timer.setInterval(20);
    timer.setEnabled(true);
    timer.setThreadPriority(TThreadPriority::tpLowest); // a raise: refused without privilege
    const int nice = platform::threadNice(timer.threadId());
    ASSERT_TRUE(nice == 10 || nice == 19) << nice;
    EXPECT_EQ(timer.threadPriority(),
              nice == 10 ? TThreadPriority::tpLowest : TThreadPriority::tpIdle);
    // The UI thread keeps its own value.
    EXPECT_NE(platform::threadNice(platform::currentThreadId()), 19);
}

TEST(ThreadedTimer, ARefusedRaiseLeavesTheLevelLastApplied) {
    TNoNicePrivilege unprivileged;
    TThreadedTimer timer;
    ASSERT_TRUE(serveUntil([&] { return timer.threadId() != 0; }));
    timer.setThreadPriority(TThreadPriority::tpIdle); // lowering needs no privilege
    for (const auto level :
         {TThreadPriority::tpLowest, TThreadPriority::tpLower, TThreadPriority::tpNormal,
          TThreadPriority::tpHigher, TThreadPriority::tpHighest, TThreadPriority::tpTimeCritical}) {
        SCOPED_TRACE(static_cast<int>(level));
        timer.setThreadPriority(level);
        EXPECT_EQ(timer.threadPriority(), TThreadPriority::tpIdle);
        EXPECT_EQ(platform::threadNice(timer.threadId()), 19);
    }
}

// A timer made by a thread at nice 7 without privilege: its thread inherits 7 and cannot
// get the level asked for, whether it was asked for before the thread started (the
// thread's own first step fails) or after (the raise is refused). Either way it reads
// the level nearest to the value it has.
TEST(ThreadedTimer, ALevelTheNewThreadCannotGetReadsTheLevelItHas) {
    if (platform::threadNice(platform::currentThreadId()) > 7)
        GTEST_SKIP() << "the test process runs above nice 7";
    std::unique_ptr<TThreadedTimer> timer;
    std::thread maker([&timer] {
        TNoNicePrivilege unprivileged; // inherited by the threads made here
        platform::setThreadNice(platform::currentThreadId(), 7);
        timer = std::make_unique<TThreadedTimer>();
        timer->setThreadPriority(TThreadPriority::tpHigher);
        timer->moveToThread(QCoreApplication::instance()->thread());
    });
    maker.join();
    ASSERT_TRUE(serveUntil([&] { return timer->threadId() != 0; }));
    EXPECT_EQ(platform::threadNice(timer->threadId()), 7);
    EXPECT_EQ(timer->threadPriority(), TThreadPriority::tpLower);
}

// top -H and perf tell the timers apart: the thread takes the timer's object name, cut to
// the 15 characters Linux keeps.
TEST(ThreadedTimer, ItsThreadGoesByItsObjectName) {
    TThreadedTimer timer;
    ASSERT_TRUE(serveUntil([&] { return timer.threadId() != 0; }));
    const auto name = [&] {
        std::ifstream comm("/proc/self/task/" + std::to_string(timer.threadId()) + "/comm");
        std::string text;
        std::getline(comm, text);
        return text;
    };
    EXPECT_EQ(name(), "timer");
    timer.setObjectName(QStringLiteral("VisTimer"));
    EXPECT_EQ(name(), "VisTimer");
    timer.setObjectName(QStringLiteral("AnalyserTimerOfTheSkin"));
    EXPECT_EQ(name(), "AnalyserTimerOf");
}
