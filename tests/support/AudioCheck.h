// Checks on what the output device really played: SDL's disk driver writes it as raw
// s16le stereo at 44100 Hz, in real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::enginetest {

// Mono (L+R)/2 samples in [-1, 1] from byte offset `from` of a capture file to its end.
std::vector<float> readCapture(const std::string& path, std::uint64_t from);
std::uint64_t fileSize(const std::string& path);

// Index of the first sample louder than `threshold`, or samples.size().
std::size_t firstSound(const std::vector<float>& samples, float threshold);

struct TToneReport {
    int windows = 0;          // 512-sample windows examined
    int onBin = 0;            // windows whose strongest bin is the expected one
    int quiet = 0;            // windows quieter than half the tone's level: a gap
    double worstImpurity = 0; // largest share of a window's energy away from the tone
    double meanRms = 0;
};

// Steps through `samples` in 512-sample windows (Hann, the engine's own FFT) and compares
// each with a steady tone on `bin` at RMS `toneRms`.
TToneReport checkTone(const std::vector<float>& samples, int bin, double toneRms);

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count);

// The clock tone's second tells where in the source the audio came from: in second s
// the tone is base + 50 (s mod 20) Hz, phase-continuous throughout.
constexpr int kClockSteps = 20;
constexpr int kClockStepHz = 50;
constexpr std::size_t kClockWindow = 4410; // 0.1 s

struct TClockReport {
    std::vector<int> seconds;            // per 0.1 s window: the source's second mod 20, -1 silent
    double silentSeconds = 0;            // silent windows after the first sound
    double repeatedSeconds = 0;          // source audio heard twice (at 0.1 s resolution)
    double missingSeconds = 0;           // source audio never heard (at 0.1 s resolution)
    int discontinuities = 0;             // phase jumps or dips inside a stretch of one tone
    std::vector<double> discontinuityAt; // seconds into the samples
    std::string runs;                    // the seconds heard and for how long, for messages
};

// Reads `samples` (mono, 44100 Hz) as the clock tone on `baseHz` at level `toneRms`.
// Stretches of one second's tone are checked for steady phase and level in 512-sample
// blocks, the 0.1 s around each change of tone left out.
TClockReport checkClock(const std::vector<float>& samples, int baseHz, double toneRms);

// Seconds from the window holding `frame` (of the samples checkClock read) until the clock
// is heard: 0 when it sounds there, -1 when it is never heard after.
double secondsUntilHeard(const TClockReport& heard, std::uint64_t frame);

// Where the 600 Hz clock's source stands against the capture from window `from` on: the
// source second (mod 20) at capture second 0, from the first change of second after it,
// found to a millisecond; NaN when there is none.
double clockOffset(const std::vector<float>& samples, const TClockReport& heard, std::size_t from);
// How far (mod 20 s, in -10..10) clock offset `to` stands from `from`.
double offsetMoved(double from, double to);

} // namespace kestrova::enginetest
