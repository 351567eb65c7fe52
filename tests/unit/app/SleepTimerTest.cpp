// The sleep timer: its count, the fade through the engine's own gain and the stop, on a
// clock the tests step; and in the window, through the menu and the tray tip.
#include "app/SleepTimer.h"
#include "app/TrayPresence.h"
#include "tests/unit/app/WindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TGain = std::pair<float, DWORD>;

// Time that moves only when the test says so.
class TSteppedSleepClock : public TSleepClock {
public:
    TTimePoint now() const override { return FNow; }
    void startTicks(std::chrono::milliseconds interval) override {
        FInterval = interval;
        FNext = FNow + interval;
        FTicking = true;
    }
    void stopTicks() override { FTicking = false; }

    // Moves the clock to the next tick and runs it; false when no tick is to come.
    bool fireNextTick() {
        if (!FTicking)
            return false;
        FNow = FNext;
        FNext += FInterval; // before the tick, which may start the ticks anew
        OnTick();
        return true;
    }
    // Moves the clock on by `span`, running each tick that falls within it.
    void advance(std::chrono::milliseconds span) {
        const TTimePoint until = FNow + span;
        while (FTicking && FNext <= until)
            fireNextTick();
        FNow = until;
    }
    bool ticking() const { return FTicking; }
    std::chrono::milliseconds interval() const { return FInterval; }

private:
    TTimePoint FNow{};
    TTimePoint FNext{};
    std::chrono::milliseconds FInterval{};
    bool FTicking = false;
};

class SleepTimerTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    // A timer on a stepped clock; its expiries and changes are counted.
    TSleepTimer& make(double timeScale = 1.0) {
        auto clock = std::make_unique<TSteppedSleepClock>();
        FClock = clock.get();
        FTimer = std::make_unique<TSleepTimer>(timeScale, nullptr, std::move(clock));
        FTimer->OnExpired = [this] { ++FExpired; };
        QObject::connect(FTimer.get(), &TSleepTimer::changed, [this] { ++FChanges; });
        return *FTimer;
    }
    std::unique_ptr<TSleepTimer> FTimer;
    TSteppedSleepClock* FClock = nullptr;
    int FExpired = 0;
    int FChanges = 0;
};

using SleepTimerWindowTest = WindowTest;

QString checkedItem(const TformKestrova& form) {
    for (QAction* item : form.mainLayout().SleepTimer1->actions())
        if (item->isChecked())
            return item->text();
    return {};
}

void choose(const TformKestrova& form, int minutes) {
    for (QAction* item : form.mainLayout().SleepTimer1->actions())
        if (item->data().toInt() == minutes)
            item->trigger();
}

} // namespace

// The minutes left count down, rounded up; at the count's end the engine fades over 30 s of
// played audio, and the stream stops once the fade and what the output held are heard.
TEST_F(SleepTimerTest, CountsTheMinutesThenFadesAndExpiresOnceTheFadeIsHeard) {
    TSleepTimer& timer = make();
    timer.start(15);
    EXPECT_EQ(timer.minutesLeft(), 15);
    EXPECT_EQ(FClock->interval(), 1s) << "a tick a second while it counts";
    FClock->advance(60s);
    EXPECT_EQ(timer.minutesLeft(), 14);
    FClock->advance(14min - 1ms);
    EXPECT_EQ(timer.minutesLeft(), 1) << "a part of a minute left counts as one";
    EXPECT_FALSE(timer.fading());
    EXPECT_TRUE(fake::gainsSent().empty());
    EXPECT_EQ(FChanges, 1 + 15) << "the start, then once for each minute shown, not each tick";

    ASSERT_TRUE(FClock->fireNextTick()); // the count's end
    EXPECT_TRUE(timer.fading());
    EXPECT_EQ(timer.minutesLeft(), 0);
    EXPECT_EQ(fake::gainsSent(), (std::vector<TGain>{{0.0f, 30'000}}));
    FClock->advance(TSleepTimer::kFadeSeconds * 1s + TSleepTimer::kHeldByOutput - 100ms);
    EXPECT_EQ(FExpired, 0) << "the end of the fade is still in the output";
    FClock->advance(100ms);
    EXPECT_EQ(FExpired, 1);
    EXPECT_EQ(fake::gainsSent(), (std::vector<TGain>{{0.0f, 30'000}, {1.0f, 0}}))
        << "full gain again for the next stream";
    EXPECT_EQ(timer.minutes(), 0);
    EXPECT_FALSE(timer.fading());
    EXPECT_FALSE(FClock->ticking()) << "nothing more is to come";
}

// A cancel or a new choice, while it counts and while it fades: the fade is undone at once,
// and nothing expires afterwards, however long the clock runs on.
TEST_F(SleepTimerTest, ACancelOrANewChoiceUndoesTheFadeAndNothingExpiresAfterIt) {
    const struct {
        const char* when;
        std::chrono::milliseconds after;
        int then; // minutes chosen then, 0 to cancel
        std::vector<TGain> gains;
    } cases[] = {
        {"counting, cancelled", 5min, 0, {}},
        {"fading, cancelled", 15min + 10s, 0, {{0.0f, 30'000}, {1.0f, 0}}},
        {"fading, 30 minutes chosen", 15min + 10s, 30, {{0.0f, 30'000}, {1.0f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        fake::reset();
        FExpired = 0;
        TSleepTimer& timer = make();
        timer.start(15);
        FClock->advance(c.after);
        timer.start(c.then);
        EXPECT_EQ(fake::gainsSent(), c.gains);
        EXPECT_FALSE(timer.fading());
        EXPECT_EQ(timer.minutes(), c.then);
        EXPECT_EQ(FClock->ticking(), c.then != 0);
        FClock->advance(c.then * 1min - 1s); // up to just before a new count's end
        EXPECT_EQ(FExpired, 0);
        EXPECT_EQ(fake::gainsSent(), c.gains);
    }
}

// The test time scale shortens the minutes, the fade and the ticks alike.
TEST_F(SleepTimerTest, TheTimeScaleShortensTheCountTheFadeAndTheTicks) {
    TSleepTimer& timer = make(0.001);
    timer.start(15); // 0.9 s
    EXPECT_EQ(FClock->interval(), 60ms);
    EXPECT_EQ(timer.minutesLeft(), 15);
    FClock->advance(900ms);
    EXPECT_TRUE(timer.fading());
    EXPECT_EQ(fake::gainsSent(), (std::vector<TGain>{{0.0f, 30}}));
    FClock->advance(TSleepTimer::kHeldByOutput + 100ms);
    EXPECT_EQ(FExpired, 1);
}

// In the window: the menu's mark and title and the tray tip follow the timer; its end
// stops the stream as the desktop's Stop does and the player stays open; ON and "Off"
// cancel it.
TEST_F(SleepTimerWindowTest, TheMenuAndTheTipFollowItItsEndStopsTheStreamAndOnOrOffCancelIt) {
    auto& form = start();
    auto clock = std::make_unique<TSteppedSleepClock>();
    TSteppedSleepClock& stepped = *clock;
    inside(form).Sleep->setClock(std::move(clock));
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    QSystemTrayIcon* tray = inside(form).TrayIcon;
    EXPECT_EQ(checkedItem(form), "Off");

    choose(form, 15);
    EXPECT_EQ(checkedItem(form), "15 minutes");
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer (15 min left)");
    EXPECT_TRUE(tray->toolTip().endsWith("\nSleep in 15 min"));
    stepped.advance(10min + 1s);
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer (5 min left)");
    EXPECT_TRUE(tray->toolTip().endsWith("\nSleep in 5 min"));
    stepped.advance(5min);
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer (falling asleep)");
    EXPECT_TRUE(tray->toolTip().endsWith("\nFalling asleep"));
    EXPECT_TRUE(fake::streamsFreed().empty());
    stepped.advance(31s);
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7}) << "stopped as the desktop's Stop";
    EXPECT_EQ(checkedItem(form), "Off");
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer");
    EXPECT_FALSE(tray->toolTip().contains("Sleep"));
    EXPECT_EQ(fake::freeCalls(), 0) << "the player stays open";

    // ON cancels it; so does "Off". Nothing is left to tick.
    fake::setCreateResult(8);
    choose(form, 15);
    form.btnONClick();
    EXPECT_EQ(checkedItem(form), "Off");
    EXPECT_FALSE(stepped.ticking());
    choose(form, 15);
    choose(form, 0);
    EXPECT_FALSE(stepped.ticking());
    EXPECT_EQ(fake::streamsFreed(), (std::vector<HSTREAM>{7, 7})) << "only ON's own release";
    EXPECT_FALSE(tray->toolTip().contains("Sleep"));
}

// The program's own clock, in real time (the minutes shortened through the test time
// scale): the count, the fade and the stop happen with nothing stepped.
TEST_F(SleepTimerWindowTest, OnTheSteadyClockItFadesOutAndStopsTheStream) {
    auto& form =
        start({QStringLiteral("kestrova-player"), QStringLiteral("--test-time-scale=0.001")});
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    choose(form, 15); // 0.9 s here
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fake::streamsFreed().empty() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(fake::gainsSent(), (std::vector<TGain>{{0.0f, 30}, {1.0f, 0}}));
    EXPECT_EQ(checkedItem(form), "Off");
}
