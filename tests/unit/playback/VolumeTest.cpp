/*
 * Checks the volume steps: button presses, a fraction of the gauge and a volume changed outside
 * the player all end in the global VolumeLevel, 0 to 5. Presses and fractions send level * 20 to
 * the engine, while following the output sends nothing. The fake engine records what was sent, so
 * each test resets it first and puts the level back to 5 at the end.
 */
#include "playback/Volume.h"
#include "tests/fakeengine/FakeEngine.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Volume, PressesMoveTheLevelWithinBoundsAndAlwaysSendTheVolume) {
    fake::reset();
    VolumeLevel = 5;
    EXPECT_EQ(VolumeMaskWidth(), 20);
    struct {
        TVolumeButton button;
        int level;
    } const presses[] = {
        {TVolumeButton::vbLeft, 5},  {TVolumeButton::vbRight, 4}, {TVolumeButton::vbMiddle, 4},
        {TVolumeButton::vbRight, 3}, {TVolumeButton::vbRight, 2}, {TVolumeButton::vbRight, 1},
        {TVolumeButton::vbRight, 0}, {TVolumeButton::vbRight, 0}, {TVolumeButton::vbLeft, 1},
        {TVolumeButton::vbLeft, 2},
    };
    std::vector<DWORD> expected;
    // Left raises the level, right lowers it and middle leaves it. Presses at either end still
    // send, so ten presses give ten volumes.
    for (const auto& p : presses) {
        VolumePress(p.button);
        EXPECT_EQ(VolumeLevel, p.level);
        EXPECT_EQ(VolumeMaskWidth(), p.level * 4);
        expected.push_back(static_cast<DWORD>(p.level) * 20);
    }
    EXPECT_EQ(fake::volumesSent(), expected);
    VolumeLevel = 5;
}

TEST(Volume, AFractionGoesToTheNearestLevelHalvesUpAndActsAsAPress) {
    fake::reset();
    struct {
        double fraction;
        int level;
    } const cases[] = {
        {0.0, 0}, {0.09, 0}, {0.1, 1}, {0.3, 2}, {0.4, 2},  {0.5, 3},
        {0.7, 4}, {0.89, 4}, {0.9, 5}, {1.0, 5}, {-3.0, 0}, {7.5, 5},
    };
    std::vector<DWORD> expected;
    for (const auto& c : cases) {
        // Starting from 2 makes 0.3 (1.5 levels, rounded up) and 0.4 (2.0) writes that change
        // nothing yet must be sent.
        VolumeLevel = 2;
        VolumeSetFraction(c.fraction);
        EXPECT_EQ(VolumeLevel, c.level) << c.fraction;
        expected.push_back(static_cast<DWORD>(c.level) * 20);
    }
    VolumeLevel = 3;
    VolumeSetFraction(std::nan(""));
    EXPECT_EQ(VolumeLevel, 3) << "a NaN changes nothing";
    EXPECT_EQ(fake::volumesSent(), expected) << "every write is sent, also an unchanged level";
    VolumeLevel = 5;
}

TEST(Volume, TheGaugeFollowsAMixersVolumeWithoutSendingItBack) {
    fake::reset();
    VolumeLevel = 5;
    struct {
        DWORD output;
        int level;
        bool changed;
    } const cases[] = {
        {100, 5, false}, {37, 2, true}, {40, 2, false},
        {9, 0, true},    {0, 0, false}, {BASS_ERROR_DWORD, 0, false}, // no engine: it stays
        {90, 5, true},
    };
    // The cases build on each other, as the level carries over: 37 is 1.85 steps and moves 5 to 2,
    // then 40 is also level 2 and reports no change.
    for (const auto& c : cases) {
        fake::setOutputVolume(c.output);
        EXPECT_EQ(VolumeFollowOutput(), c.changed) << c.output;
        EXPECT_EQ(VolumeLevel, c.level) << c.output;
    }
    EXPECT_TRUE(fake::volumesSent().empty()) << "the mixer's volume is kept as it is";
    fake::setOutputVolume(37);
    VolumeFollowOutput();
    VolumePress(TVolumeButton::vbLeft);
    // The press goes from level 2 to 3 and sends 60, not 37 + 20.
    EXPECT_EQ(fake::volumesSent(), std::vector<DWORD>{60}) << "a press sets its step again";
    fake::setOutputVolume(std::nullopt);
    VolumeLevel = 5;
}
