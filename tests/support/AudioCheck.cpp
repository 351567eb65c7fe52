#include "tests/support/AudioCheck.h"

#include "engine/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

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

namespace {

// Least-squares fit x[n] ~ a cos(w n) + b sin(w n) over [from, from + count), n absolute:
// a continuous tone keeps (a, b) from block to block.
void fitTone(const std::vector<float>& x, std::size_t from, std::size_t count, double hz, double& a,
             double& b) {
    const double w = 2.0 * std::numbers::pi * hz / 44100.0;
    double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0;
    for (std::size_t n = from; n < from + count; ++n) {
        const double c = std::cos(w * static_cast<double>(n));
        const double s = std::sin(w * static_cast<double>(n));
        cc += c * c;
        cs += c * s;
        ss += s * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    a = det != 0 ? (xc * ss - xs * cs) / det : 0;
    b = det != 0 ? (xs * cc - xc * cs) / det : 0;
}

double tonePower(const std::vector<float>& x, std::size_t from, std::size_t count, double hz) {
    double a = 0, b = 0;
    fitTone(x, from, count, hz, a, b);
    return a * a + b * b;
}

} // namespace

TClockReport checkClock(const std::vector<float>& samples, int baseHz, double toneRms) {
    TClockReport r;
    const std::size_t windows = samples.size() / kClockWindow;
    // A window that is partly silent (where a pause or a dry buffer begins or ends) counts
    // for the share of it that sounds, to a millisecond: a second split by a pause is heard
    // for one second in all, not for one window more on each side of the silence.
    constexpr std::size_t kSlice = 45;
    constexpr std::size_t kSlices = kClockWindow / kSlice;
    std::vector<double> sounding(windows, 0.0);
    bool heard = false;
    for (std::size_t w = 0; w < windows; ++w) {
        const std::size_t at = w * kClockWindow;
        int second = -1;
        if (rms(samples, at, kClockWindow) > 0.3 * toneRms) {
            double best = 0;
            for (int k = 0; k < kClockSteps; ++k) {
                const double p = tonePower(samples, at, kClockWindow, baseHz + kClockStepHz * k);
                if (p > best) {
                    best = p;
                    second = k;
                }
            }
            std::size_t sounds = 0;
            for (std::size_t t = 0; t < kSlices; ++t) {
                sounds += rms(samples, at + t * kSlice, kSlice) > 0.3 * toneRms;
            }
            sounding[w] = static_cast<double>(sounds) / kSlices;
        }
        heard = heard || second >= 0;
        r.silentSeconds += heard && second < 0 ? 0.1 : 0.0;
        r.seconds.push_back(second);
    }

    // Runs of one second's tone, silence inside them left out (a dry buffer delays the
    // audio, it does not lose it); the first and the last may be cut by the capture.
    struct TRun {
        int second;
        std::size_t from;
        double length; // windows with the tone, partly silent ones for their share
    };
    std::vector<TRun> runs;
    for (std::size_t w = 0; w < r.seconds.size(); ++w) {
        if (r.seconds[w] < 0) {
            continue;
        }
        if (!runs.empty() && runs.back().second == r.seconds[w]) {
            runs.back().length += sounding[w];
        } else {
            runs.push_back({r.seconds[w], w, sounding[w]});
        }
    }
    std::ostringstream text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const long length = std::lround(runs[i].length);
        text << runs[i].second << "x" << length << " ";
        if (i > 0 && i + 1 < runs.size()) {
            // Ten windows a second; a window across a change of tone counts for one side.
            if (length >= 12) {
                r.repeatedSeconds += static_cast<double>(length - 10) * 0.1;
            } else if (length <= 8) {
                r.missingSeconds += static_cast<double>(10 - length) * 0.1;
            }
        }
        if (i > 0) {
            const int step = (runs[i].second - runs[i - 1].second + kClockSteps) % kClockSteps;
            if (step >= 2 && step <= kClockSteps / 2) {
                r.missingSeconds += step - 1;
            } else if (step > kClockSteps / 2) {
                r.repeatedSeconds += kClockSteps - step + 1;
            }
        }
    }
    r.runs = text.str();

    // Inside a stretch of one tone without silence, away from its edges: the tone's phase
    // and level hold block by block.
    constexpr std::size_t kBlock = 512;
    constexpr double kMaxPhaseJump = 0.3; // radians
    constexpr double kMinLevel = 0.8;     // of the tone's level, -2 dB
    const double level = toneRms * std::numbers::sqrt2;
    for (std::size_t w = 0; w < r.seconds.size();) {
        std::size_t end = w;
        while (end < r.seconds.size() && r.seconds[end] == r.seconds[w]) {
            ++end;
        }
        if (r.seconds[w] < 0 || end - w < 3) {
            w = end;
            continue;
        }
        const std::size_t from = (w + 1) * kClockWindow;
        const std::size_t to = (end - 1) * kClockWindow;
        const double hz = baseHz + kClockStepHz * r.seconds[w];
        double lastA = 0, lastB = 0;
        bool have = false;
        bool inEvent = false;
        for (std::size_t at = from; at + kBlock <= to; at += kBlock) {
            double a = 0, b = 0;
            fitTone(samples, at, kBlock, hz, a, b);
            bool bad = std::hypot(a, b) < kMinLevel * level;
            if (have) {
                const double turn = std::atan2(lastA * b - lastB * a, lastA * a + lastB * b);
                bad = bad || std::fabs(turn) > kMaxPhaseJump;
            }
            if (bad && !inEvent) {
                ++r.discontinuities;
                r.discontinuityAt.push_back(static_cast<double>(at) / 44100.0);
            }
            inEvent = bad;
            lastA = a;
            lastB = b;
            have = true;
        }
        w = end;
    }
    return r;
}

double secondsUntilHeard(const TClockReport& heard, std::uint64_t frame) {
    for (std::size_t w = frame / kClockWindow; w < heard.seconds.size(); ++w) {
        if (heard.seconds[w] >= 0) {
            return static_cast<double>(w - frame / kClockWindow) * 0.1;
        }
    }
    return -1;
}

// The power of `hz` in samples [at, at + count).
static double goertzel(const std::vector<float>& samples, std::size_t at, std::size_t count,
                       double hz) {
    const double w = 2.0 * M_PI * hz / 44100.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = at; i < at + count && i < samples.size(); ++i) {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double clockOffset(const std::vector<float>& samples, const TClockReport& heard, std::size_t from) {
    for (std::size_t w = from; w + 1 < heard.seconds.size(); ++w) {
        const int a = heard.seconds[w];
        const int b = heard.seconds[w + 1];
        if (a < 0 || b != (a + 1) % kClockSteps) {
            continue;
        }
        const double fa = 600 + kClockStepHz * a;
        const double fb = 600 + kClockStepHz * b;
        constexpr std::size_t kBlock = 882;
        for (std::size_t at = w * kClockWindow; at + kBlock < (w + 2) * kClockWindow; at += 22) {
            if (goertzel(samples, at, kBlock, fb) > goertzel(samples, at, kBlock, fa)) {
                const double change = static_cast<double>(at + kBlock / 2) / 44100.0;
                return std::fmod(b - change + 100 * kClockSteps, kClockSteps);
            }
        }
    }
    return NAN;
}

double offsetMoved(double from, double to) {
    double d = std::fmod(to - from + 10.0 * kClockSteps + kClockSteps / 2.0, kClockSteps);
    return d - kClockSteps / 2.0;
}

} // namespace kestrova::enginetest
