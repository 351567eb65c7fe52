// The ear of the weather tests: the clock tone's judge over made-up captures, so that what
// it calls repeated or missing is what the listener heard, wherever a silence falls against
// its 0.1 s windows.
#include "tests/support/AudioCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrova::enginetest {
namespace {

constexpr double kRate = 44100;
constexpr double kLevel = 0.25; // the tone's peak
constexpr int kBaseHz = 600;

// The clock tone from source second `from` to `to`, phase-continuous as the source is.
std::vector<float> clockTone(double from, double to) {
    std::vector<float> out;
    double phase = 0;
    const auto first = static_cast<long>(std::lround(from * kRate));
    const auto last = static_cast<long>(std::lround(to * kRate));
    for (long n = 0; n < last; ++n) {
        const double hz = kBaseHz + kClockStepHz * ((n / 44100) % kClockSteps);
        if (n >= first) {
            out.push_back(static_cast<float>(kLevel * std::sin(phase)));
        }
        phase = std::fmod(phase + 2 * std::numbers::pi * hz / kRate, 2 * std::numbers::pi);
    }
    return out;
}

struct TSilenceCase {
    double pausedAt; // source second where the silence begins
    double silence;  // seconds of it
    double resumeAt; // source second heard after it
    double repeated; // what the judge must say
    double missing;
};

// Paused and resumed where it paused, the silence falling anywhere against the windows:
// nothing repeated or missing. Resumed 0.2 s early or 0.3 s late: that much.
TEST(ClockCheck, TellsARepeatOrALossAcrossASilenceWhereverItFalls) {
    const TSilenceCase cases[] = {
        {2.013, 1.300, 2.013, 0, 0}, {2.046, 1.350, 2.046, 0, 0},   {2.071, 1.262, 2.071, 0, 0},
        {2.097, 1.333, 2.097, 0, 0}, {2.550, 1.048, 2.550, 0, 0},   {2.550, 1.000, 2.550, 0, 0},
        {2.507, 1.093, 2.507, 0, 0}, {2.550, 1.048, 2.350, 0.2, 0}, {2.071, 1.262, 2.371, 0, 0.3},
    };
    for (const TSilenceCase& c : cases) {
        // The capture begins off the source's seconds, as a real one does.
        std::vector<float> audio(static_cast<std::size_t>(0.037 * kRate), 0.0f);
        const std::vector<float> before = clockTone(0, c.pausedAt);
        audio.insert(audio.end(), before.begin(), before.end());
        audio.resize(audio.size() + static_cast<std::size_t>(c.silence * kRate), 0.0f);
        const std::vector<float> after = clockTone(c.resumeAt, c.resumeAt + 3);
        audio.insert(audio.end(), after.begin(), after.end());
        const TClockReport heard = checkClock(audio, kBaseHz, kLevel / std::numbers::sqrt2);
        SCOPED_TRACE(testing::Message() << "paused at " << c.pausedAt << " for " << c.silence
                                        << " s, resumed at " << c.resumeAt << ": " << heard.runs);
        // To a window (0.1 s), where the smallest repeat or loss it calls is 0.2 s: a
        // silence alone is exactly nothing.
        EXPECT_NEAR(heard.repeatedSeconds, c.repeated, 0.1 + 1e-9);
        EXPECT_NEAR(heard.missingSeconds, c.missing, 0.1 + 1e-9);
        EXPECT_EQ(heard.discontinuities, 0);
        EXPECT_NEAR(heard.silentSeconds, c.silence, 0.2);
    }
}

} // namespace
} // namespace kestrova::enginetest
