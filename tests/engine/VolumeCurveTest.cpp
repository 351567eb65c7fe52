#include "engine/VolumeCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::engine {
namespace {

TEST(VolumeCurve, SilentAtZeroUnityAtHundredAndEvenishStepsInBetween) {
    EXPECT_EQ(volumeToGain(0), 0.0f);
    EXPECT_EQ(volumeToGain(100), 1.0f);
    EXPECT_EQ(volumeToGain(250), 1.0f); // clamped
    // The gauge's steps in dB: each step a clearly audible change, none crowded.
    const double expectedDb[] = {-41.94, -23.88, -13.31, -5.81};
    double lastDb = -1000;
    for (int step = 1; step <= 4; ++step) {
        const double db = 20 * std::log10(volumeToGain(step * 20));
        EXPECT_NEAR(db, expectedDb[step - 1], 0.05) << step;
        EXPECT_GT(db, lastDb);
        lastDb = db;
    }
}

// A mixer's gain read back as the nearest volume: every volume survives the round trip,
// and gains outside 0..1 are the ends.
TEST(VolumeCurve, GainsReadBackAsTheirVolume) {
    for (std::uint32_t v = 0; v <= 100; ++v)
        EXPECT_EQ(gainToVolume(volumeToGain(v)), v);
    EXPECT_EQ(gainToVolume(-0.5f), 0u);
    EXPECT_EQ(gainToVolume(2.0f), 100u);
}

} // namespace
} // namespace kestrova::engine
