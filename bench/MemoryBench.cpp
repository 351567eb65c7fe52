// memory_bench: a stream paused for a long time, its station read into its memory all the
// while: the process's resident memory and the memory's bytes stay flat once the memory's
// bound is reached, however long the pause.
//   memory_bench --url URL [--seconds 3600] [--every 60] [--memory-seconds 1800]
//                [--memory-mib 32]
// Plays 5 s on the no-sound device, pauses for SECONDS, then resumes for 5 s. Prints a line
// "t_s rss_mib memory_mib memory_s unplayed_s" every EVERY seconds of the pause, then
//   rss_first_full_mib  resident memory when the memory first reached its bound
//   rss_end_mib         at the end of the pause
//   rss_growth_mib      the difference: what a longer pause would still cost
//   memory_bytes_max    the memory's largest size, against its bound
//   resumed             1 when the stream played again after the pause
// Exit status 1 if the stream could not be opened.
#include "engine/AudioEngine.h"
#include "engine/EngineStats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

double rssMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    std::string url;
    double seconds = 3600;
    double every = 60;
    unsigned memorySeconds = 1800;
    unsigned memoryMiB = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--url")) {
            url = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--seconds")) {
            seconds = std::atof(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--every")) {
            every = std::atof(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--memory-seconds")) {
            memorySeconds = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--memory-mib")) {
            memoryMiB = static_cast<unsigned>(std::atoi(argv[i + 1]));
        }
    }
    if (url.empty() || !EngineSetMemory(memorySeconds, memoryMiB << 20)) {
        std::fprintf(stderr, "usage: memory_bench --url URL [--seconds S] [--every S] "
                             "[--memory-seconds S] [--memory-mib M]\n");
        return 2;
    }
    if (!BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr) || !BASS_Start()) {
        return 1;
    }
    const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_META, nullptr);
    if (h == 0 || !BASS_StreamPlay(h, 0, 0)) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (!EnginePause(h)) {
        return 1;
    }
    const std::size_t bound = std::size_t{memoryMiB} << 20;
    double firstFull = -1;
    std::size_t most = 0;
    double rss = rssMiB();
    for (double t = 0; t < seconds; t += every) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(every, seconds - t)));
        kestrova::engine::TStreamStats s;
        if (!kestrova::engine::streamStats(h, s)) {
            std::fprintf(stderr, "the stream ended while paused\n");
            return 1;
        }
        rss = rssMiB();
        most = std::max(most, s.memoryBytes);
        const bool full =
            s.memoryBytes + 4096 > bound || s.memoryUs + 1'000'000 > memorySeconds * 1e6;
        if (full && firstFull < 0) {
            firstFull = rss;
        }
        std::printf("%.0f %.1f %.2f %.1f %.1f\n", std::min(t + every, seconds), rss,
                    s.memoryBytes / double(1 << 20), s.memoryUs / 1e6, s.unplayedUs / 1e6);
        std::fflush(stdout);
    }
    kestrova::engine::TStreamStats before;
    kestrova::engine::streamStats(h, before);
    BASS_StreamPlay(h, 0, 0);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kestrova::engine::TStreamStats after;
    const bool resumed = kestrova::engine::streamStats(h, after) &&
                         after.playedFrames > before.playedFrames + 44100 * 4;
    std::printf("rss_first_full_mib %.1f\nrss_end_mib %.1f\nrss_growth_mib %.1f\n"
                "memory_bytes_max %zu (bound %zu)\nresumed %d\n",
                firstFull, rss, firstFull < 0 ? 0.0 : rss - firstFull, most, bound,
                resumed ? 1 : 0);
    BASS_StreamFree(h);
    BASS_Free();
    return resumed ? 0 : 1;
}
