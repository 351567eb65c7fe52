// engine_cycle_bench: one station opened, played and freed over and over, as a listener
// pressing ON again and again, with the process's memory read as it goes.
//   engine_cycle_bench --url URL [--cycles 1000] [--every 100] [--play-ms 0] [--device 0|-1]
// Every --every cycles, one line:
//   cycle N  rss_kib R  settled_rss_kib S  waited_s W  threads T  fds F  elapsed_s E
//     rss_kib          VmRSS straight after the cycle, with released streams the janitor
//                      may not have freed yet (under load, several)
//     settled_rss_kib  VmRSS once the janitor has freed every released stream (engine
//                      figures: no stream, none being released), waited_s after the cycle;
//                      the figure to compare from line to line
// then "name value" lines:
//   settled_rss_first_kib / settled_rss_last_kib   the first and the last settled figure
//   settled_growth_kib_per_100   over the second half of the run, per 100 cycles
//   peak_rss_kib       VmHWM of the whole run
//   cycles_per_s       open + play + free, from the first cycle to the last
//   open_ms_median / open_ms_p99 / open_ms_max
//   failed_opens       opens that returned no handle (the run goes on)
//   left_behind        readers the engine gave up waiting for
// Exit status 1 if the device cannot be opened. Nothing passes or fails.
#include "engine/AudioEngine.h"
#include "engine/EngineStats.h"
#include "tests/support/ProcStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using kestrova::enginetest::countEntries;
using kestrova::enginetest::statusKiB;

double secondsSince(TClock::time_point t0) {
    return std::chrono::duration<double>(TClock::now() - t0).count();
}

// Waits (up to 60 s) until the janitor has freed every released stream; the seconds
// waited, or a negative number if it had not by then.
double settle() {
    const auto t0 = TClock::now();
    kestrova::engine::TEngineStats stats;
    while (secondsSince(t0) < 60) {
        if (kestrova::engine::engineStats(stats) && stats.streams == 0 && stats.releasing == 0) {
            return secondsSince(t0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    std::string url;
    int cycles = 1000;
    int every = 100;
    int playMs = 0;
    int device = BASS_DEVICE_NOSOUND;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--url")) {
            url = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--cycles")) {
            cycles = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--every")) {
            every = std::max(1, std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--play-ms")) {
            playMs = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--device")) {
            device = std::atoi(argv[i + 1]);
        }
    }
    if (url.empty() || cycles <= 0) {
        std::fprintf(stderr, "usage: engine_cycle_bench --url URL [--cycles N] [--every N] "
                             "[--play-ms MS] [--device 0|-1]\n");
        return 2;
    }
    if (!BASS_Init(device, 44100, 0, nullptr)) {
        std::fprintf(stderr, "engine_cycle_bench: no output device\n");
        return 1;
    }
    BASS_Start();
    const DWORD flags = BASS_STREAM_AUTOFREE | BASS_STREAM_META; // as the player
    std::vector<double> openMs;
    std::vector<std::pair<int, long>> settled; // (cycle, settled RSS)
    int failed = 0;
    int leftBehind = 0;
    auto record = [&](int cycle, double elapsed) {
        const long rss = statusKiB("VmRSS:");
        const double waited = settle();
        const long rssSettled = statusKiB("VmRSS:");
        settled.emplace_back(cycle, rssSettled);
        kestrova::engine::TEngineStats stats;
        if (kestrova::engine::engineStats(stats)) {
            leftBehind = stats.leftBehind;
        }
        std::printf("cycle %d  rss_kib %ld  settled_rss_kib %ld  waited_s %.3f  threads %d  "
                    "fds %d  elapsed_s %.1f\n",
                    cycle, rss, rssSettled, waited, countEntries("/proc/self/task"),
                    countEntries("/proc/self/fd"), elapsed);
        std::fflush(stdout);
    };
    record(0, 0);
    const auto t0 = TClock::now();
    double pausedSeconds = 0; // spent settling for the figures, not cycling
    for (int i = 1; i <= cycles; ++i) {
        const auto opening = TClock::now();
        const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, flags, nullptr);
        openMs.push_back(secondsSince(opening) * 1000);
        if (h) {
            BASS_StreamPlay(h, -1, 0);
            if (playMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(playMs));
            }
            BASS_StreamFree(h);
        } else {
            ++failed;
        }
        if (i % every == 0 || i == cycles) {
            const auto pause = TClock::now();
            record(i, secondsSince(t0) - pausedSeconds);
            pausedSeconds += secondsSince(pause);
        }
    }
    const double cyclingSeconds = secondsSince(t0) - pausedSeconds;
    BASS_Free();

    // Growth over the second half, where the allocator's reuse has settled.
    const auto half = std::find_if(settled.begin(), settled.end(),
                                   [&](const auto& s) { return s.first >= cycles / 2; });
    const auto& last = settled.back();
    const double growth = half != settled.end() && last.first > half->first
                              ? (last.second - half->second) * 100.0 / (last.first - half->first)
                              : 0.0;
    std::printf("settled_rss_first_kib %ld\n", settled.front().second);
    std::printf("settled_rss_last_kib %ld\n", last.second);
    std::printf("settled_growth_kib_per_100 %.1f\n", growth);
    std::printf("peak_rss_kib %ld\n", statusKiB("VmHWM:"));
    std::printf("cycles_per_s %.2f\n", cycles / cyclingSeconds);
    std::printf("open_ms_median %.1f\n", percentile(openMs, 0.5));
    std::printf("open_ms_p99 %.1f\n", percentile(openMs, 0.99));
    std::printf("open_ms_max %.1f\n", percentile(openMs, 1.0));
    std::printf("failed_opens %d\n", failed);
    std::printf("left_behind %d\n", leftBehind);
    return 0;
}
