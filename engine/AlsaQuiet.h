#pragma once
// Keeps the ALSA library's own error lines ("ALSA lib confmisc.c:...: cannot find card")
// off stderr while the engine looks for a device: on a machine without a card they are
// all a user would see, and they say nothing the engine's own answer does not.

namespace kestrova::engine {

class TAlsaQuiet {
public:
    TAlsaQuiet();  // ALSA's errors go nowhere from here ...
    ~TAlsaQuiet(); // ... and to stderr again from here
    TAlsaQuiet(const TAlsaQuiet&) = delete;
    TAlsaQuiet& operator=(const TAlsaQuiet&) = delete;
};

} // namespace kestrova::engine
