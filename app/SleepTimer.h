#pragma once
// The sleep timer: after the minutes chosen, the sound fades out over kFadeSeconds through
// the engine's own gain (the gauge and the sound server's volume stay as they are), then
// the stream stops the way the desktop's Stop does (OnExpired). Not kept across starts.
//
// While it counts it ticks once a second (for the minutes left); the fade itself runs in
// the engine, over played audio, so a late tick cannot cut it short. The minutes and the
// fade are the player's own long waits: the test time scale shortens them.
//
// UI thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class TSleepTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kFadeSeconds = 30;

    // timeScale: the test time scale (1 for users).
    explicit TSleepTimer(double timeScale, QObject* parent = nullptr);

    // Starts counting `minutes` from now (another count is replaced, a fade under way
    // undone); 0 switches the timer off.
    void start(int minutes);
    void cancel() { start(0); }

    int minutes() const { return FMinutes; } // chosen, 0 while off
    bool fading() const { return FFading; }
    // Whole minutes left, rounded up; 0 while off or fading.
    int minutesLeft() const;

    // Raised when the fade has ended: the stream is to stop. The timer is off by then.
    std::function<void()> OnExpired;

signals:
    // The minutes left, the choice or the fade changed: the menu and the tray tip follow.
    void changed();

private:
    using TClock = std::chrono::steady_clock;
    void tick();

    const double FTimeScale;
    QTimer FTicker;
    int FMinutes = 0;
    bool FFading = false;
    TClock::time_point FEnd;        // the count's end, then the fade's start
    TClock::duration FFadeLength{}; // kFadeSeconds under the time scale
    int FLastLeft = -1;
};
