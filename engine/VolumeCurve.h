// Master volume, 0..100, to a linear output gain.
// The curve is cubic, gain = (v / 100)^3, the mapping desktop mixers (PulseAudio,
// PipeWire) use for their sliders: loudness grows about evenly along it, so the five
// steps of 20 sound like even steps (-41.9, -23.9, -13.3, -5.8 and 0 dB), where a
// linear gain would crowd all the audible change into the lowest step.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrova::engine {

constexpr float volumeToGain(std::uint32_t volume) {
    const float x = static_cast<float>(std::min<std::uint32_t>(volume, 100)) / 100.0f;
    return x * x * x;
}

} // namespace kestrova::engine
