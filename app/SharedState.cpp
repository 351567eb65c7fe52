#include "app/SharedState.h"

#include "playback/PlayerState.h"
#include "playback/Volume.h"
#include "visual/Analyser.h"
#include "visual/Colors.h"
#include "visual/uVisual.h"

void FixDisplayColours() {
    BackColor = platform::RGB(30, 35, 40);
    BarColor = platform::RGB(174, 182, 186);
    PeakColor = platform::RGB(255, 255, 255);
}

void ResetRunState() {
    StopVisualThread();
    StreamUrl = DefaultStreamUrl();
    VolumeLevel = 5;
    FixDisplayColours();
    ClearPeaks();
}

void ResetStreamState() {
    PlayerState = TPlayerState::psIdle;
    StreamHandle.store(0, std::memory_order_relaxed);
    ConnectPending.store(false, std::memory_order_release);
    NoSignalShown = false;
}

void ResetSharedState() {
    ResetRunState();
    ResetStreamState();
}
