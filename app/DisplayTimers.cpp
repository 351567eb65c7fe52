#include "app/DisplayTimers.h"

#include "app/MainLayout.h"
#include "app/WindowSight.h"
#include "components/ThdTimer.h"
#include "playback/PlayerState.h"
#include "playback/StatusReadout.h"
#include "visual/Analyser.h"
#include "visual/uVisual.h"

#include <QLabel>

#include <algorithm>

namespace {
// While the window cannot be seen the state timer only looks whether the stream still
// plays and what its title is, for the tray tip and the desktop's media controls: once a
// second is soon enough for those.
constexpr std::uint32_t kUnseenStateIntervalMs = 1000;
} // namespace

TDisplayTimers::TDisplayTimers(QWidget& window, const TMainLayout& layout, TDisplayTicks ticks)
    : QObject(&window), FLayout(layout), FTicks(std::move(ticks)) {
    FSight = new TWindowSight(window, [this](bool seen) {
        if (seen)
            catchUp(); // the timers still hold the ticks they missed
        apply();
    });
}

TDisplayTimers::~TDisplayTimers() {
    delete FSight;
}

void TDisplayTimers::catchUp() {
    // The readout: the play time of the moment; the banner or the connecting frames as far
    // on as the missed ticks would have taken them (both cycles divide 60 ticks).
    if (PlayerState == TPlayerState::psPlaying) {
        FTicks.stateTick();
    } else {
        std::string text = FLayout.lCzas->text().toStdString();
        bool changed = false;
        for (std::uint32_t left = FLayout.StateTimer->missedTicks() % 60; left > 0; --left) {
            if (auto next = StatusStep(PlayerState, FLayout.StateTimer->Tag, text)) {
                text = std::move(*next);
                changed = true;
            }
        }
        if (changed)
            FLayout.lCzas->setText(QString::fromStdString(text));
    }
    // The analyser: the missed ticks but the last move the peaks alone; the last one is
    // drawn now, from the stream as it is (or "No signal" for one that ended meanwhile).
    if (FLayout.VisTimer->enabled()) {
        if (const std::uint32_t missed = FLayout.VisTimer->missedTicks(); missed > 0) {
            AnalyserSkip(missed - 1);
            FTicks.visTick();
        }
    }
}

void TDisplayTimers::apply() {
    const bool playing = PlayerState == TPlayerState::psPlaying;
    const bool seen = FSight->seen();
    FLayout.VisTimer->setSuspended(!seen);
    FLayout.StateTimer->setInterval(
        seen || !playing ? FStateIntervalMs : std::max(FStateIntervalMs, kUnseenStateIntervalMs));
    FLayout.StateTimer->setSuspended(!seen && !playing);
    if (VisualThread)
        VisualThread->setShown(seen);
}

void TDisplayTimers::setStateInterval(std::uint32_t intervalMs) {
    FStateIntervalMs = intervalMs;
    apply();
}
