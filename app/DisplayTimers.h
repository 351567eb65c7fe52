#pragma once
// The displays draw only while the window can be seen (TWindowSight, owned here, tells):
// unseen, the analyser and the idle animation rest, and the state timer rests too unless a
// stream plays, whose end and title it keeps looking for at a slower pace; seen again, the
// readout and the analyser catch up with what they would show by now and go on.
//
// UI thread only.

#include <QObject>

#include <cstdint>
#include <functional>

class QWidget;
class TMainLayout;
class TWindowSight;

// The window's handlers of the two timers, which the catch-up runs as a tick would.
struct TDisplayTicks {
    std::function<void()> stateTick; // StateTimerTimer
    std::function<void()> visTick;   // VisTimerTimer
};

class TDisplayTimers : public QObject {
    Q_OBJECT
public:
    TDisplayTimers(QWidget& window, const TMainLayout& layout, TDisplayTicks ticks);
    // The sight goes with this, whose handlers it calls.
    ~TDisplayTimers() override;

    TWindowSight& sight() const { return *FSight; }
    // The state timer's interval while the window is seen (the connect sets it).
    void setStateInterval(std::uint32_t intervalMs);
    // Suspends or resumes the timers and the idle animation for what is seen and the
    // player's state.
    void apply();

private:
    // The readout's and the analyser's pictures as they would stand had they kept drawing.
    void catchUp();

    const TMainLayout& FLayout;
    const TDisplayTicks FTicks;
    TWindowSight* FSight = nullptr;
    std::uint32_t FStateIntervalMs = 150;
};
