#pragma once
// The sleep timer: after the minutes chosen, the sound fades out over kFadeSeconds through
// the engine's own gain (the gauge and the sound server's volume stay as they are), then
// the stream stops the way the desktop's Stop does (OnExpired). Not kept across starts.
//
// While it counts it ticks once a second (for the minutes left); the fade itself runs in
// the engine, over played audio, so a late tick cannot cut it short. The minutes and the
// fade are the player's own long waits: the test time scale shortens them.
//
// Its time comes from a TSleepClock: the steady clock and a Qt timer for the program,
// a clock stepped by hand in tests.
//
// UI thread only.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class TSleepClock {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    virtual ~TSleepClock() = default;

    virtual TTimePoint now() const = 0;
    // Ticks (OnTick) every `interval` from now on, in place of any ticks before, until
    // stopTicks.
    virtual void startTicks(std::chrono::milliseconds interval) = 0;
    virtual void stopTicks() = 0;

    std::function<void()> OnTick;
};

// The steady clock, ticking through a QTimer on the UI thread.
std::unique_ptr<TSleepClock> SteadySleepClock();

class TSleepTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kFadeSeconds = 30;
    // After the fade, what a sound server's buffer holds: the end of the fade is heard
    // before the stop.
    static constexpr std::chrono::milliseconds kHeldByOutput{600};

    // timeScale: the test time scale (1 for users); clock: SteadySleepClock() when none.
    explicit TSleepTimer(double timeScale, QObject* parent = nullptr,
                         std::unique_ptr<TSleepClock> clock = nullptr);
    ~TSleepTimer() override;

    // Starts counting `minutes` from now (another count is replaced, a fade under way
    // undone); 0 switches the timer off.
    void start(int minutes);
    void cancel() { start(0); }

    int minutes() const { return FMinutes; } // chosen, 0 while off
    bool fading() const { return FFading; }
    // Whole minutes left, rounded up; 0 while off or fading.
    int minutesLeft() const;

    // Tests: another clock from now on; only while the timer is off.
    void setClock(std::unique_ptr<TSleepClock> clock);

    // Raised when the fade has ended: the stream is to stop. The timer is off by then.
    std::function<void()> OnExpired;

signals:
    // The minutes left, the choice or the fade changed: the menu and the tray tip follow.
    void changed();

private:
    void tick();

    const double FTimeScale;
    std::unique_ptr<TSleepClock> FClock;
    int FMinutes = 0;
    bool FFading = false;
    TSleepClock::TTimePoint FEnd;            // the count's end, then the fade's start
    std::chrono::milliseconds FFadeLength{}; // kFadeSeconds under the time scale
    int FLastLeft = -1;
};
