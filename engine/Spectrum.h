// Magnitude spectrum of 512 mono samples: Hann window, real FFT (libavutil's av_tx),
// 256 linear magnitudes, bin k = k * 44100 / 512 Hz. Scaled so that a full-scale sine
// centred on a bin reads 1.0 there. Not thread-safe: one caller at a time.
#pragma once

#include <array>
#include <cstddef>

struct AVTXContext;

namespace kestrova::engine {

class TSpectrum {
public:
    static constexpr std::size_t kSize = 512;
    static constexpr std::size_t kBins = kSize / 2;

    TSpectrum();
    ~TSpectrum();
    TSpectrum(const TSpectrum&) = delete;
    TSpectrum& operator=(const TSpectrum&) = delete;

    bool valid() const { return FTx != nullptr; }

    // samples: kSize values, oldest first; magnitudes: kBins values out.
    void compute(const float* samples, float* magnitudes);

private:
    AVTXContext* FTx = nullptr;
    void (*FFn)(AVTXContext*, void*, void*, std::ptrdiff_t) = nullptr;
    float* FIn = nullptr;  // kSize floats, av_malloc'd (the transform wants aligned data)
    float* FOut = nullptr; // (kBins + 1) complex values
    std::array<float, kSize> FWindow{};
};

} // namespace kestrova::engine
