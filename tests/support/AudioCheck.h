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

} // namespace kestrova::enginetest
