#include "playback/Volume.h"
#include "tests/fakeengine/FakeEngine.h"

#include <gtest/gtest.h>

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
    for (const auto& p : presses) {
        VolumePress(p.button);
        EXPECT_EQ(VolumeLevel, p.level);
        EXPECT_EQ(VolumeMaskWidth(), p.level * 4);
        expected.push_back(static_cast<DWORD>(p.level) * 20);
    }
    EXPECT_EQ(fake::volumesSent(), expected);
    VolumeLevel = 5;
}
