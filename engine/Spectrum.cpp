#include "engine/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace kestrova::engine {

namespace {
// A sine of amplitude 1 centred on a bin gives |X| = N/2 times the window's mean (1/2).
constexpr float kScale = 4.0f / TSpectrum::kSize;
} // namespace

TSpectrum::TSpectrum() {
    for (std::size_t i = 0; i < kSize; ++i) {
        // Periodic Hann: its mean is exactly 1/2, which the scale above relies on.
        FWindow[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kSize);
    }
    FIn = static_cast<float*>(av_malloc(kSize * sizeof(float)));
    FOut = static_cast<float*>(av_malloc((kBins + 1) * 2 * sizeof(float)));
    const float scale = 1.0f;
    av_tx_fn fn = nullptr;
    if (FIn && FOut && av_tx_init(&FTx, &fn, AV_TX_FLOAT_RDFT, 0, kSize, &scale, 0) >= 0) {
        FFn = fn;
    } else {
        av_tx_uninit(&FTx);
    }
}

TSpectrum::~TSpectrum() {
    av_tx_uninit(&FTx);
    av_free(FIn);
    av_free(FOut);
}

void TSpectrum::compute(const float* samples, float* magnitudes) {
    if (!valid()) {
        std::fill_n(magnitudes, kBins, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < kSize; ++i) {
        FIn[i] = samples[i] * FWindow[i];
    }
    FFn(FTx, FOut, FIn, sizeof(float));
    for (std::size_t k = 0; k < kBins; ++k) {
        const float re = FOut[2 * k];
        const float im = FOut[2 * k + 1];
        magnitudes[k] = std::sqrt(re * re + im * im) * kScale;
    }
}

} // namespace kestrova::engine
