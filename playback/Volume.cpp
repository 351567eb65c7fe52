#include "playback/Volume.h"

#include "engine/AudioEngine.h"

#include <algorithm>
#include <cmath>

std::uint8_t VolumeLevel = 5;

int VolumeMaskWidth() {
    return VolumeLevel * 4;
}

namespace {
void sendVolume() {
    BASS_SetVolume(static_cast<DWORD>(VolumeLevel) * 20);
}

std::uint8_t nearestLevel(double fraction) {
    // The margin keeps a decimal half (0.3, 0.7 × 5) a half after binary rounding.
    return static_cast<std::uint8_t>(std::floor(std::clamp(fraction, 0.0, 1.0) * 5 + 0.5 + 1e-9));
}
} // namespace

void VolumePress(TVolumeButton button) {
    if (button == TVolumeButton::vbRight && VolumeLevel > 0)
        --VolumeLevel;
    else if (button == TVolumeButton::vbLeft && VolumeLevel < 5)
        ++VolumeLevel;
    sendVolume();
}

void VolumeSetFraction(double fraction) {
    if (std::isnan(fraction))
        return;
    VolumeLevel = nearestLevel(fraction);
    sendVolume();
}

bool VolumeFollowOutput() {
    const DWORD volume = EngineGetOutputVolume();
    if (volume == BASS_ERROR_DWORD)
        return false;
    // A volume of 50 gives 0.5 × 5 + 0.5 = 3, so level 3 is shown while the output stays at 50.
    const std::uint8_t level = nearestLevel(volume / 100.0);
    if (level == VolumeLevel)
        return false;
    VolumeLevel = level;
    return true;
}
