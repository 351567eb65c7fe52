// engine_bench: one stream played for a while, with the figures the engine is judged by.
//   engine_bench --url URL [--seconds 30] [--device -1|0]
// Prints, one "name value" pair a line:
//   open_s            BASS_StreamCreateURL's duration
//   first_audio_s     from the start of the open to the first sample the device took
//   cpu_s             user + system CPU seconds of the whole process over the run
//   cpu_s_per_30s     the same, scaled to 30 s of playback
//   peak_rss_mib      peak resident memory
//   starved_periods   device periods in which the stream had no data (underruns)
//   late_wakes        no-sound device only: times its thread woke after its buffer ran dry
//   worst_wake_delay_ms  no-sound device only: its longest delay past a due wake-up
//   played_s          seconds of audio the device took
// Exit status 1 if the stream could not be opened.
#include "engine/AudioEngine.h"
#include "engine/EngineStats.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double peakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    std::string url;
    double seconds = 30;
    int device = BASS_DEVICE_DEFAULT;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--url")) {
            url = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--seconds")) {
            seconds = std::atof(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--device")) {
            device = std::atoi(argv[i + 1]);
        }
    }
    if (url.empty()) {
        std::fprintf(stderr, "usage: engine_bench --url URL [--seconds S] [--device -1|0]\n");
        return 2;
    }
    using TClock = std::chrono::steady_clock;
    if (!BASS_Init(device, 44100, 0, nullptr)) {
        std::fprintf(stderr, "engine_bench: no output device\n");
        return 1;
    }
    BASS_Start();
    const double cpu0 = cpuSeconds();
    const auto t0 = TClock::now();
    const HSTREAM h =
        BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_AUTOFREE | BASS_STREAM_META, nullptr);
    const auto opened = TClock::now();
    if (!h) {
        std::fprintf(stderr, "engine_bench: could not open %s\n", url.c_str());
        BASS_Free();
        return 1;
    }
    BASS_StreamPlay(h, -1, 0);
    while (BASS_ChannelGetPosition(h) == 0 && TClock::now() - opened < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto firstAudio = TClock::now();
    // Poll as the player's timers do (every 50 ms), so their cost is in the figure.
    float fft[512];
    const auto end = firstAudio + std::chrono::duration<double>(seconds);
    while (TClock::now() < end && BASS_ChannelIsActive(h) != 0) {
        BASS_ChannelGetData(h, fft, BASS_DATA_FFT512);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kestrova::engine::TStreamStats stream;
    kestrova::engine::TEngineStats engine;
    kestrova::engine::streamStats(h, stream);
    kestrova::engine::engineStats(engine);
    const double cpu = cpuSeconds() - cpu0;
    const double played = stream.playedFrames / 44100.0;
    BASS_Free();
    std::printf("open_s %.3f\n", std::chrono::duration<double>(opened - t0).count());
    std::printf("first_audio_s %.3f\n", std::chrono::duration<double>(firstAudio - t0).count());
    std::printf("cpu_s %.3f\n", cpu);
    std::printf("cpu_s_per_30s %.3f\n", played > 0 ? cpu * 30.0 / played : 0.0);
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    std::printf("starved_periods %llu\n", static_cast<unsigned long long>(engine.starvedPeriods));
    std::printf("late_wakes %llu\n", static_cast<unsigned long long>(engine.lateWakes));
    std::printf("worst_wake_delay_ms %.1f\n", engine.worstWakeDelayFrames / 44.1);
    std::printf("played_s %.2f\n", played);
    return 0;
}
