// TThreadedTimer against the real mailbox and the real UI-thread event loop. One test runs
// on the steady clock, as the program does; the rest step a clock of their own
// (SteppedClock.h), so the times they check are exact and a tick that must not come is
// seen not to come without waiting for it.
#include "components/ThdTimer.h"

#include "Serve.h"
#include "platform/ThreadPriority.h"
#include "tests/unit/SteppedClock.h"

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

// Records every call of a timer's handler: its start and end on the timer's clock, and
// whether a call ever began while another was running.
struct TTickLog {
    explicit TTickLog(const TClock& clock = TClock::steady()) : FClock(clock) {}

    std::vector<TClock::TTimePoint> starts;
    std::vector<TClock::TTimePoint> ends;
    bool overlapped = false;
    bool running = false;

    void attach(TThreadedTimer& timer, std::function<void(TThreadedTimer*)> body = {}) {
        timer.OnTimer = [this, body](TThreadedTimer* sender) {
            overlapped = overlapped || running;
            running = true;
            starts.push_back(FClock.now());
            if (body)
                body(sender);
            ends.push_back(FClock.now());
            running = false;
        };
    }
    std::size_t count() const { return starts.size(); }
    // The ticks' starts in milliseconds of a stepped clock.
    std::vector<long long> startsMs() const {
        std::vector<long long> ms;
        for (const auto t : starts)
            ms.push_back(TSteppedClock::msAt(t));
        return ms;
    }

private:
    const TClock& FClock;
};

// A thread's state letter in /proc (R running, S sleeping, ...).
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Waits, without serving the UI thread, until the one thread on clock has left its wait
// and sleeps: it is then blocked in the hand-over of a tick, which only the UI thread can
// serve. False after 10 s.
bool handedOver(TSteppedClock& clock, pid_t tid) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (clock.deadlines().empty() && threadState(tid) == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// How often a thread of this process has gone to sleep (voluntary context switches).
long long sleepsOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    return -1;
}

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

// The program's own clock: ticks come one interval after switching on and after each
// handler's return, and a suspended timer's thread sleeps without waking. Bounds are
// one-sided: a tick may come late on a loaded machine, never early.
TEST(ThreadedTimer, OnTheSteadyClockTicksComeAnIntervalApartAndAParkedThreadSleeps) {
    TTickLog log; // declared first: a timer's last tick may come while it is destroyed
    TThreadedTimer timer;
    timer.setInterval(50);
    log.attach(timer);
    const auto on = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return log.count() >= 3; }));
    EXPECT_GE(msSince(on, log.starts[0]), 45);
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(msSince(log.ends[i - 1], log.starts[i]), 45) << "tick " << i;

    timer.setSuspended(true);
    serveFor(50); // a tick handed over just before is dropped
    const std::size_t ticked = log.count();
    const long long sleeps = sleepsOf(timer.threadId());
    serveFor(250);
    EXPECT_EQ(log.count(), ticked);
    EXPECT_LE(sleepsOf(timer.threadId()) - sleeps, 1) << "the parked thread woke meanwhile";
    EXPECT_GE(timer.missedTicks(), 5u);
}

// A timer's life as a script of writes at given times on a stepped clock, and the times
// its ticks then came (milliseconds from the start), exactly.
struct TScheduleCase {
    const char* name;
    std::vector<std::pair<long long, std::function<void(TThreadedTimer&)>>> writes;
    long long untilMs;
    std::vector<long long> ticksMs;
    // What the handler does besides being counted (optional).
    std::function<void(TThreadedTimer*, TSteppedClock&)> handler = {};
};

class ThreadedTimerSchedule : public ::testing::TestWithParam<TScheduleCase> {};

TEST_P(ThreadedTimerSchedule, TicksComeExactlyWhenTheyAreDue) {
    const TScheduleCase& c = GetParam();
    TSteppedClock clock;
    TTickLog log(clock);
    TThreadedTimer timer(nullptr, clock);
    log.attach(timer, [&](TThreadedTimer* sender) {
        if (c.handler)
            c.handler(sender, clock);
    });
    clock.settle(); // the new thread waits
    for (const auto& [atMs, write] : c.writes) {
        clock.step(atMs - clock.ms());
        write(timer);
    }
    clock.step(c.untilMs - clock.ms());
    EXPECT_EQ(log.startsMs(), c.ticksMs);
    EXPECT_FALSE(log.overlapped);
}

const auto on = [](std::uint32_t intervalMs) {
    return [intervalMs](TThreadedTimer& t) {
        t.setInterval(intervalMs);
        t.setEnabled(true);
    };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadedTimerSchedule,
    ::testing::Values(
        TScheduleCase{"ANewTimerHasItsDefaultsAndNeverFires",
                      {{0,
                        [](TThreadedTimer& t) {
                            EXPECT_FALSE(t.enabled());
                            EXPECT_EQ(t.interval(), 1000u);
                            EXPECT_FALSE(t.allowZero());
                            EXPECT_EQ(t.Tag, 0);
                            EXPECT_EQ(t.threadPriority(), TThreadPriority::tpNormal);
                            t.setInterval(20);
                        }}},
                      300,
                      {}},
        TScheduleCase{
            "TheFirstTickComesOneIntervalAfterSwitchingOn", {{100, on(200)}}, 750, {300, 500, 700}},
        // A timer running with a 1000 ms interval gets one write half-way through its
        // count: the first tick after it tells whether the count went on or started again.
        TScheduleCase{"SwitchingOnAgainKeepsTheCount",
                      {{0, on(1000)}, {500, [](TThreadedTimer& t) { t.setEnabled(true); }}},
                      2100,
                      {1000, 2000}},
        TScheduleCase{"TheSameIntervalKeepsTheCount",
                      {{0, on(1000)}, {500, [](TThreadedTimer& t) { t.setInterval(1000); }}},
                      2100,
                      {1000, 2000}},
        TScheduleCase{"ANewIntervalRestartsTheCountFromTheWrite",
                      {{0, on(1000)}, {500, [](TThreadedTimer& t) { t.setInterval(400); }}},
                      1800,
                      {900, 1300, 1700}},
        TScheduleCase{"OffAndOnRestartsTheCount",
                      {{0, on(1000)},
                       {500,
                        [](TThreadedTimer& t) {
                            t.setEnabled(false);
                            t.setEnabled(true);
                        }}},
                      2100,
                      {1500}},
        TScheduleCase{"SwitchedOffItFiresNoMore",
                      {{0, on(100)}, {250, [](TThreadedTimer& t) { t.setEnabled(false); }}},
                      1000,
                      {100, 200}},
        TScheduleCase{"ADisabledTimerOnlyStoresANewInterval",
                      {{0, [](TThreadedTimer& t) { t.setInterval(30); }},
                       {300,
                        [](TThreadedTimer& t) {
                            EXPECT_EQ(t.interval(), 30u);
                            EXPECT_FALSE(t.enabled());
                            t.setEnabled(true);
                        }}},
                      400,
                      {330, 360, 390}},
        // On with interval 0 and AllowZero off it reads enabled and stays parked; a
        // non-zero interval starts it, counted from that write.
        TScheduleCase{"AZeroIntervalWithoutAllowZeroStaysParked",
                      {{0,
                        [](TThreadedTimer& t) {
                            t.setInterval(0);
                            t.setEnabled(true);
                            EXPECT_TRUE(t.enabled());
                        }},
                       {300, [](TThreadedTimer& t) { t.setInterval(200); }}},
                      800,
                      {500, 700}},
        TScheduleCase{"AHandlerThatSwitchesItsTimerOffGetsNoFurtherCall",
                      {{0, on(30)}, {300, [](TThreadedTimer& t) { t.setEnabled(true); }}},
                      400,
                      {30, 330},
                      [](TThreadedTimer* sender, TSteppedClock&) { sender->setEnabled(false); }},
        // A handler that takes four intervals: no tick waits meanwhile, the next one comes
        // a full interval after it returned.
        TScheduleCase{"ASlowHandlerNeverPilesUpTicks",
                      {{0, on(50)}},
                      1000,
                      {50, 300, 550, 800},
                      [](TThreadedTimer*, TSteppedClock& clock) { clock.advance(200); }}),
    [](const auto& info) { return std::string(info.param.name); });

// While its window cannot be seen a timer rests: its thread waits without a deadline, it
// reads as enabled, a tick already handed over calls nothing, and it counts the ticks it
// would have fired, also across a switch off and on and a new interval; resumed, it ticks a
// full interval later.
TEST(ThreadedTimer, ASuspendedTimerRestsCountsWhatItMissesAndResumesWithAFullInterval) {
    TSteppedClock clock;
    TTickLog log(clock);
    TThreadedTimer timer(nullptr, clock);
    log.attach(timer);
    timer.setInterval(50);
    timer.setEnabled(true);
    clock.step(50);
    ASSERT_EQ(log.startsMs(), std::vector<long long>{50});
    clock.advance(50);
    ASSERT_TRUE(handedOver(clock, timer.threadId()));
    timer.setSuspended(true);
    EXPECT_TRUE(timer.suspended());
    EXPECT_TRUE(timer.enabled());
    clock.step(450); // 550
    EXPECT_EQ(log.count(), 1u) << "the tick handed over before the suspension ran";
    EXPECT_EQ(clock.deadlines(), std::vector<TClock::TTimePoint>{TClock::kNever});
    EXPECT_EQ(timer.missedTicks(), 10u); // from the last tick at 50

    // Off: nothing is missed; on again with another interval: counted from there.
    timer.setEnabled(false);
    clock.step(300); // 850
    EXPECT_EQ(timer.missedTicks(), 10u);
    timer.setInterval(100);
    timer.setEnabled(true);
    clock.step(450); // 1300
    EXPECT_EQ(timer.missedTicks(), 14u);
    EXPECT_EQ(clock.deadlines(), std::vector<TClock::TTimePoint>{TClock::kNever});
    EXPECT_EQ(log.count(), 1u);

    timer.setSuspended(false);
    clock.step(150);
    EXPECT_EQ(log.startsMs(), (std::vector<long long>{50, 1400}));
    // The next suspension counts afresh.
    timer.setSuspended(true);
    EXPECT_EQ(timer.missedTicks(), 0u);
}

// With a zero interval and AllowZero the ticks come back to back, while the stepped time
// stands still; AllowZero is looked at only when the timer is switched on.
TEST(ThreadedTimer, ZeroIntervalWithAllowZeroFiresBackToBackWithoutOverlap) {
    TSteppedClock clock;
    TTickLog log(clock);
    TThreadedTimer timer(nullptr, clock);
    log.attach(timer);
    timer.setInterval(0);
    timer.setAllowZero(true);
    timer.setEnabled(true);
    ASSERT_TRUE(serveEventsUntil([&] { return log.count() >= 50; }));
    timer.setAllowZero(false);
    const std::size_t before = log.count();
    ASSERT_TRUE(serveEventsUntil([&] { return log.count() >= before + 50; }));
    timer.setEnabled(false);
    const std::size_t atOff = log.count();
    clock.settle(); // a tick handed over just before the switch-off calls nothing
    EXPECT_EQ(log.count(), atOff);
    EXPECT_EQ(clock.ms(), 0);
    EXPECT_FALSE(log.overlapped);
}

TEST(ThreadedTimer, TicksWithoutAHandlerDoNothingAndAHandlerGetsItsTimerAsSender) {
    TSteppedClock clock;
    TThreadedTimer timer(nullptr, clock);
    timer.setInterval(10);
    timer.setEnabled(true);
    clock.step(30); // three dispatches find no handler
    TThreadedTimer* seen = nullptr;
    timer.OnTimer = [&](TThreadedTimer* sender) {
        seen = sender;
        ++sender->Tag;
    };
    clock.step(30);
    EXPECT_EQ(timer.Tag, 3);
    EXPECT_EQ(seen, &timer);
}

// The UI thread serves no events while the timer's thread hands a tick over; the
// destructor must serve that hand-over to end the thread. The tick runs once if the timer
// was still on, else not at all.
TEST(ThreadedTimer, DestroyingDuringAHandOverCompletes) {
    for (const bool enabledAtDestruction : {true, false}) {
        SCOPED_TRACE(enabledAtDestruction ? "enabled" : "switched off first");
        TSteppedClock clock;
        TTickLog log(clock);
        auto timer = std::make_unique<TThreadedTimer>(nullptr, clock);
        log.attach(*timer);
        timer->setInterval(20);
        timer->setEnabled(true);
        clock.settle();
        clock.advance(20);
        ASSERT_TRUE(handedOver(clock, timer->threadId()));
        if (!enabledAtDestruction)
            timer->setEnabled(false);
        timer.reset();
        EXPECT_EQ(log.count(), enabledAtDestruction ? 1u : 0u);
    }
}

TEST(ThreadedTimer, AThrowingHandlerEndsThatTimerOnly) {
    TSteppedClock clock(2);
    TTickLog failingLog(clock);
    TTickLog healthyLog(clock);
    TThreadedTimer failing(nullptr, clock);
    TThreadedTimer healthy(nullptr, clock);
    failingLog.attach(failing, [&](TThreadedTimer*) {
        clock.setThreads(1); // its thread ends: only the healthy one waits on
        throw std::runtime_error("handler failed");
    });
    healthyLog.attach(healthy);
    failing.setInterval(20);
    healthy.setInterval(20);
    failing.setEnabled(true);
    healthy.setEnabled(true);
    clock.step(220);
    EXPECT_EQ(failingLog.count(), 1u);
    EXPECT_EQ(healthyLog.count(), 11u);
    // Its thread has ended; writes still behave and fire nothing.
    ASSERT_TRUE(serveUntil([&] { return failing.threadId() == 0; }));
    failing.setEnabled(false);
    failing.setEnabled(true);
    clock.step(100);
    EXPECT_EQ(failingLog.count(), 1u);
    EXPECT_EQ(healthyLog.count(), 16u);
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
