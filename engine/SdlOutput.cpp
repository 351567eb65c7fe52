// SDL2 output. The device is opened for signed 16-bit samples: every backend takes them,
// and SDL's disk driver then writes a plain s16le file that tests can analyse. Mixing
// stays in float up to the last step here.
#include "engine/Output.h"
#include "engine/ThreadNice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::engine {

namespace {

// How many callbacks pass between checks of the device thread's nice value. Someone (the
// app lowering its whole process) may renice the thread after it started.
constexpr unsigned kNiceCheckEvery = 64;

class TSdlOutput final : public TOutput {
public:
    explicit TSdlOutput(IRenderSource& source) : FSource(source) {}

    ~TSdlOutput() override {
        if (FDevice != 0) {
            // Waits for a running callback to return; none follows.
            SDL_CloseAudioDevice(FDevice);
        }
    }

    bool open() {
        SDL_AudioSpec want{};
        want.freq = kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = kOutputChannels;
        want.samples = static_cast<Uint16>(outputPeriodFrames());
        want.callback = &TSdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The buffer size may change; rate, format and channels are converted by SDL.
        FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (FDevice == 0) {
            return false;
        }
        FPeriodFrames = have.samples;
        FFloat.assign(static_cast<std::size_t>(have.samples) * kOutputChannels, 0.0f);
        return true;
    }

    bool start() override {
        SDL_PauseAudioDevice(FDevice, 0);
        return true;
    }
    std::size_t latencyFrames() const override { return FPeriodFrames; }
    std::size_t periodFrames() const override { return FPeriodFrames; }

private:
    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        static_cast<TSdlOutput*>(user)->fill(reinterpret_cast<Sint16*>(stream),
                                             static_cast<std::size_t>(len) / sizeof(Sint16));
    }

    // Device thread.
    void fill(Sint16* out, std::size_t samples) {
        if (FCallbacks++ % kNiceCheckEvery == 0) {
            tryBetterNice(kDeviceThreadNice);
        }
        while (samples > 0) {
            const std::size_t n = std::min(samples, FFloat.size());
            FSource.render(FFloat.data(), n / kOutputChannels);
            for (std::size_t i = 0; i < n; ++i) {
                const float v = std::clamp(FFloat[i], -1.0f, 1.0f) * 32767.0f;
                out[i] = static_cast<Sint16>(std::lrint(v));
            }
            out += n;
            samples -= n;
        }
    }

    IRenderSource& FSource;
    SDL_AudioDeviceID FDevice = 0;
    std::size_t FPeriodFrames = 0;
    // Device thread only.
    std::vector<float> FFloat;
    unsigned FCallbacks = 0;
};

} // namespace

std::size_t outputPeriodFrames() {
    return mayUseNice(kDeviceThreadNice) ? 2048 : 16384;
}

std::unique_ptr<TOutput> openSdlOutput(IRenderSource& source) {
    auto out = std::make_unique<TSdlOutput>(source);
    if (!out->open()) {
        return nullptr;
    }
    return out;
}

} // namespace kestrova::engine
