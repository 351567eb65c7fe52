#include "engine/AlsaQuiet.h"

#include <alsa/asoundlib.h>

namespace kestrova::engine {

namespace {

// The one process-wide handler of libasound, which SDL's ALSA backend shares.
void ignore(const char*, int, const char*, int, const char*, ...) {}

} // namespace

TAlsaQuiet::TAlsaQuiet() {
    snd_lib_error_set_handler(&ignore);
}

TAlsaQuiet::~TAlsaQuiet() {
    snd_lib_error_set_handler(nullptr); // the library's default: stderr
}

} // namespace kestrova::engine
