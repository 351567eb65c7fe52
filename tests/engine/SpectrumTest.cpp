/*
 * Checks the scale and shape of TSpectrum's magnitudes with synthetic sines. Each test fills one
 * window of kSize samples, runs compute on it and compares single bins with the values a Hann
 * window gives. Silence must come out as exact zeros.
 */
#include "engine/Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrova::engine {
namespace {

// bin is the number of cycles in the window, so a fraction such as 20.5 puts the tone between two
// bins.
std::vector<float> sine(double bin, double amplitude) {
    std::vector<float> s(TSpectrum::kSize);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<float>(amplitude *
                                  std::sin(2 * std::numbers::pi * bin * i / TSpectrum::kSize));
    }
    return s;
}

TEST(Spectrum, FullScaleSineOnABinReadsOneThere) {
    TSpectrum fft;
    ASSERT_TRUE(fft.valid());
    float mags[TSpectrum::kBins];
    for (int bin : {1, 2, 12, 100, 255}) {
        const auto s = sine(bin, 1.0);
        fft.compute(s.data(), mags);
        EXPECT_NEAR(mags[bin], 1.0f, 1e-3) << bin;
        // Hann: half of it in each neighbour (bin 0 also takes the mirror image, which
        // cancels for a sine), nothing further out.
        if (bin > 1) {
            EXPECT_NEAR(mags[bin - 1], 0.5f, 1e-3) << bin;
        }
        // Bin 255 has no bin 257 to read.
        if (bin + 2 < 256) {
            EXPECT_LT(mags[bin + 2], 1e-3) << bin;
        }
        EXPECT_EQ(std::max_element(mags, mags + 256) - mags, bin);
    }
}

TEST(Spectrum, ScalesLinearlyAndNeverGoesNegative) {
    TSpectrum fft;
    float mags[TSpectrum::kBins];
    const auto quiet = sine(20.5, 0.125); // between two bins
    fft.compute(quiet.data(), mags);
    // Half a bin off centre, a Hann window passes about 0.85 of the amplitude: 0.125 * 0.85 =
    // 0.106 in each bin, 0.2125 together.
    EXPECT_NEAR(mags[20] + mags[21], 0.125f * (0.85f + 0.85f), 0.03f);
    EXPECT_TRUE(std::all_of(mags, mags + 256, [](float v) { return v >= 0; }));
    const std::vector<float> silence(TSpectrum::kSize, 0.0f);
    fft.compute(silence.data(), mags);
    EXPECT_TRUE(std::all_of(mags, mags + 256, [](float v) { return v == 0; }));
}

} // namespace
} // namespace kestrova::engine
