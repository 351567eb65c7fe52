/*
 * Turns a capture file into mono samples and measures them for level, onset and purity of tone. A
 * size taken with fileSize() can serve later as the offset for readCapture(), which then yields
 * only what was written since.
 */
#include "tests/support/AudioCheck.h"

#include "engine/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace kestrova::enginetest {

std::uint64_t fileSize(const std::string& path) {
    // Opened at its end, so the position is the size; a file that cannot be opened counts as 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::uint64_t>(in.tellg()) : 0;
}

std::vector<float> readCapture(const std::string& path, std::uint64_t from) {
    std::ifstream in(path, std::ios::binary);
    // A frame is 4 bytes, so 4098 becomes 4096; starting mid-frame would pair samples of different
    // frames.
    in.seekg(static_cast<std::streamoff>(from & ~std::uint64_t{3})); // whole frames
    std::vector<std::int16_t> raw;
    std::int16_t buf[4096];
    // The last, short read fails but still delivers bytes, hence the gcount() test.
    while (in.read(reinterpret_cast<char*>(buf), sizeof buf) || in.gcount() > 0) {
        raw.insert(raw.end(), buf, buf + in.gcount() / sizeof(std::int16_t));
    }
    std::vector<float> mono(raw.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // Averages and scales at once, 65536 being 2 * 32768: 16384 on both sides gives 0.5.
        mono[i] = (raw[2 * i] + raw[2 * i + 1]) / 65536.0f;
    }
    return mono;
}

std::size_t firstSound(const std::vector<float>& samples, float threshold) {
    auto it = std::find_if(samples.begin(), samples.end(),
                           [threshold](float v) { return std::fabs(v) > threshold; });
    return static_cast<std::size_t>(it - samples.begin());
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    double sum = 0;
    const std::size_t to = std::min(samples.size(), from + count);
    for (std::size_t i = from; i < to; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

TToneReport checkTone(const std::vector<float>& samples, int bin, double toneRms) {
    TToneReport r;
    engine::TSpectrum fft;
    float mags[engine::TSpectrum::kBins];
    double rmsSum = 0;
    // Whole windows only: of 1200 samples, two windows are examined and 176 samples ignored.
    for (std::size_t at = 0; at + engine::TSpectrum::kSize <= samples.size();
         at += engine::TSpectrum::kSize) {
        ++r.windows;
        fft.compute(samples.data() + at, mags);
        const int peak = static_cast<int>(std::max_element(mags, mags + 256) - mags);
        r.onBin += peak == bin;
        double total = 0;
        double tone = 0;
        for (int k = 1; k < 256; ++k) {
            const double e = double(mags[k]) * mags[k];
            total += e;
            // The Hann window spreads a tone over neighbouring bins, so for bin 10 the bins 8 to
            // 12 count as tone.
            if (std::abs(k - bin) <= 2) {
                tone += e;
            }
        }
        // A silent window has no energy to divide by; it shows in `quiet` instead.
        if (total > 0) {
            r.worstImpurity = std::max(r.worstImpurity, 1.0 - tone / total);
        }
        const double level = rms(samples, at, engine::TSpectrum::kSize);
        rmsSum += level;
        r.quiet += level < 0.5 * toneRms;
    }
    // Input shorter than a window gives an all-zero report, so check `windows` too.
    r.meanRms = r.windows ? rmsSum / r.windows : 0;
    return r;
}

} // namespace kestrova::enginetest
