#pragma once
// The spectrum analyser: one tick of the analyser timer, drawn on the analyser image.
//
// Active stream: up to 16 bars (floor(W / 9) + 2 of them, 12 for a 91 x 26 image)
// from the FFT magnitudes, each with a peak marker that holds for four ticks and
// then falls 2 px a tick. Inactive or no stream: one "No signal" frame, then nothing
// until the next active tick.
//
// UI thread only. The tick takes the canvas lock once; the idle animation has ended
// before the first tick, so the lock is never contended.

#include "engine/AudioEngine.h"
#include "platform/Canvas.h"

#include <cstdint>

struct TPeak {
    std::int32_t Level; // marker height in pixels above the bottom edge; may reach -1
    std::int32_t Hold;  // ticks the marker has stayed at Level, 0 .. 4
};

// One record per bar. Kept across streams and "No signal" frames.
constexpr int kMaxBars = 16;
extern TPeak Peaks[kMaxBars];

// True once the "No signal" frame has been drawn since the last active tick.
extern bool NoSignalShown;

// Sets every peak record to zero (start-up).
void ClearPeaks();

// One analyser tick on canvas for stream (0 for none).
void AnalyserTick(platform::TCanvas& canvas, HSTREAM stream);

// Ticks that went by while the analyser could not be seen, passed over without asking the
// engine for anything: each peak marker holds and falls as it would with its bar below
// it, down to the bottom edge and no further. A bar that stood higher meanwhile would have lifted
// its marker; the next tick drawn lifts it to its bar just the same. Cheap for any count.
void AnalyserSkip(std::uint32_t ticks);
