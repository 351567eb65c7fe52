// Master volume, 0..100, to a linear output gain.
// The curve is cubic, gain = (v / 100)^3, the mapping desktop mixers (PulseAudio,
// PipeWire) use for their sliders: loudness grows about evenly along it, so the five
// steps of 20 sound like even steps (-41.9, -23.9, -13.3, -5.8 and 0 dB), where a
// linear gain would crowd all the audible change into the lowest step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova::engine {

constexpr float volumeToGain(std::uint32_t volume) {
    const float x = static_cast<float>(std::min<std::uint32_t>(volume, 100)) / 100.0f;
    return x * x * x;
}

// The other way: the master volume, 0..100, whose gain is nearest `gain` (a desktop
// mixer's setting of the player's stream, clamped to 0..1).
inline std::uint32_t gainToVolume(float gain) {
    return static_cast<std::uint32_t>(std::lround(std::cbrt(std::clamp(gain, 0.0f, 1.0f)) * 100));
}

} // namespace kestrova::engine
