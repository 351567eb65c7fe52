// engine_janitor_bench: how often the engine's janitor thread wakes while nothing asks it
// to, read from the kernel's count of its voluntary context switches
// (/proc/self/task/TID/status, the thread found by its name "janitor").
//   engine_janitor_bench [--device 0|-1] [--seconds 20] URL
// Four phases of --seconds each: idle before the first stream, a stream playing steadily
// (after 2 s to settle), the stream paused (its reader still filling the memory), and idle
// after the stream was freed and the device rested. Prints one line per phase:
//   janitor PHASE  wakes W  per_s R  seconds S
// Nothing passes or fails; exit status 1 if the engine cannot start or the stream cannot
// be opened, 2 on bad arguments.
#include "engine/AudioEngine.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The task id of the thread named `name`, or "" when there is none.
std::string taskNamed(const char* name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return {};
    }
    std::string found;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

long voluntarySwitches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        }
    }
    return -1;
}

void measure(const char* phase, const std::string& tid, int seconds) {
    const long before = voluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long wakes = voluntarySwitches(tid) - before;
    std::printf("janitor %-8s wakes %5ld  per_s %6.2f  seconds %d\n", phase, wakes,
                static_cast<double>(wakes) / seconds, seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int device = -1;
    int seconds = 20;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc) {
            device = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-' && !url) {
            url = argv[i];
        } else {
            std::fprintf(stderr,
                         "usage: engine_janitor_bench [--device 0|-1] [--seconds 20] URL\n");
            return 2;
        }
    }
    if (!url || seconds <= 0) {
        std::fprintf(stderr, "usage: engine_janitor_bench [--device 0|-1] [--seconds 20] URL\n");
        return 2;
    }
    if (!BASS_Init(device, 44100, 0, nullptr) || !BASS_Start()) {
        std::fprintf(stderr, "no output device\n");
        return 1;
    }
    const std::string tid = taskNamed("janitor");
    if (tid.empty()) {
        std::fprintf(stderr, "no janitor thread\n");
        return 1;
    }
    std::printf("# device %d, janitor task %s\n", device, tid.c_str());
    measure("idle", tid, seconds);
    const HSTREAM stream =
        BASS_StreamCreateURL(url, 0, BASS_STREAM_AUTOFREE | BASS_STREAM_META, nullptr);
    if (!stream || !BASS_StreamPlay(stream, 0, 0)) {
        std::fprintf(stderr, "cannot play %s\n", url);
        BASS_Free();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure("playing", tid, seconds);
    EnginePause(stream);
    measure("paused", tid, seconds);
    BASS_StreamFree(stream);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the device rests after 2 s
    measure("freed", tid, seconds);
    BASS_Free();
    return 0;
}
