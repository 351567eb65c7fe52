// SDL2 output. The device is opened for signed 16-bit samples: every backend takes them,
// and SDL's disk driver then writes a plain s16le file that tests can analyse. Mixing
// stays in float up to the last step here.
//
// Priority: SDL's device thread asks for the time-critical level itself as it starts
// (setpriority, and RealtimeKit over D-Bus where the desktop has it); when neither is
// allowed it keeps the priority it inherited from the thread that opened the device. It
// is marked as it is born, so the program's idle class never reaches it.
#include "engine/Output.h"
#include "platform/StartPriority.h"
#include "platform/ThreadPriority.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::engine {

namespace {

class TSdlOutput final : public TOutput {
public:
    explicit TSdlOutput(IRenderSource& source) : FSource(source) {}

    ~TSdlOutput() override {
        if (FDevice != 0) {
            // Waits for a running callback to return and ends the device thread.
            SDL_CloseAudioDevice(FDevice);
        }
        for (pid_t tid : FThreads) {
            platform::unmarkStartPriority(tid);
        }
    }

    bool open() {
        SDL_AudioSpec want{};
        want.freq = kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = kOutputChannels;
        want.samples = static_cast<Uint16>(kPeriodFrames);
        want.callback = &TSdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The buffer size may change; rate, format and channels are converted by SDL.
        FThreads = platform::runAtStartPriorityMarkingNew([&] {
            FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        });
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
    std::size_t periodFrames() const override { return FPeriodFrames; }

private:
    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        static_cast<TSdlOutput*>(user)->fill(reinterpret_cast<Sint16*>(stream),
                                             static_cast<std::size_t>(len) / sizeof(Sint16));
    }

    // Device thread.
    void fill(Sint16* out, std::size_t samples) {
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
    std::vector<pid_t> FThreads; // started by SDL for the device, marked while they run
};

} // namespace

std::unique_ptr<TOutput> openSdlOutput(IRenderSource& source) {
    auto out = std::make_unique<TSdlOutput>(source);
    if (!out->open()) {
        return nullptr;
    }
    return out;
}

} // namespace kestrova::engine
