#include "playback/Volume.h"

#include "playback/AudioEngine.h"

std::uint8_t VolumeLevel = 5;

int VolumeMaskWidth() {
    return VolumeLevel * 4;
}

void VolumePress(TVolumeButton button) {
    if (button == TVolumeButton::vbRight && VolumeLevel > 0)
        --VolumeLevel;
    else if (button == TVolumeButton::vbLeft && VolumeLevel < 5)
        ++VolumeLevel;
    BASS_SetVolume(static_cast<DWORD>(VolumeLevel) * 20);
}
