// engine_open_bench: how long a station takes from BASS_StreamCreateURL to ready (the
// prebuffer filled, the call returned), per format, over several opens of each.
//   engine_open_bench [--runs 10] [--device 0|-1] [--pause-ms 100] NAME=URL ...
// Opens each URL in turn, --runs rounds (round-robin, so a slow moment of the machine
// spreads over every format), frees the stream straight after the open and waits
// --pause-ms. In each round it also asks every URL once itself, over a plain socket, for
// the time from connecting to the first 2 KiB of the answer's body: the server's part,
// which no player can beat (Icecast answers a new listener and sends its catch-up burst
// only as its source's next blocks arrive: with 1 s Ogg pages or a 32 kbps MP3, up to a
// second). Then one line per NAME:
//   open NAME  median_s M  min_s A  max_s B  server_median_s S  failed F  runs N
// (http://HOST:PORT/PATH addresses with a numeric host only for the server's figure).
// The first open of the process (loading codecs, the first connection) counts like any
// other: a user's first click pays it too. Nothing passes or fails; exit status 1 only if
// the device cannot be opened, 2 on bad arguments.
#include "engine/AudioEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TStation {
    std::string name;
    std::string url;
    std::vector<double> seconds; // of the opens that succeeded
    std::vector<double> server;  // connect to 2 KiB of body, where it answered
    int failed = 0;
};

double secondsSince(TClock::time_point t0) {
    return std::chrono::duration<double>(TClock::now() - t0).count();
}

// Seconds from connecting to `url` to 2 KiB of its body, asked as the engine asks (with
// ICY metadata); negative when it did not come within 5 s or the address is no
// http://NUMERIC-HOST:PORT/PATH.
double serverFirstBody(const std::string& url) {
    constexpr std::size_t kBodyBytes = 2048;
    constexpr double kGiveUpSeconds = 5;
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) {
        return -1;
    }
    const std::size_t slash = url.find('/', scheme.size());
    const std::string hostPort = url.substr(scheme.size(), slash - scheme.size());
    const std::size_t colon = hostPort.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(
        colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1)));
    if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &addr.sin_addr) != 1) {
        return -1;
    }
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + hostPort +
                                "\r\nUser-Agent: Kestrova Player\r\nIcy-MetaData: 1\r\n\r\n";
    const auto t0 = TClock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    double took = -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        std::string got;
        std::size_t bodyAt = std::string::npos;
        char chunk[16384];
        while (secondsSince(t0) < kGiveUpSeconds) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
            if (bodyAt == std::string::npos && (bodyAt = got.find("\r\n\r\n")) != got.npos) {
                bodyAt += 4;
            }
            if (bodyAt != std::string::npos && got.size() - bodyAt >= kBodyBytes) {
                took = secondsSince(t0);
                break;
            }
        }
    }
    close(fd);
    return took;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    int device = BASS_DEVICE_NOSOUND;
    int pauseMs = 100;
    std::vector<TStation> stations;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--runs") && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--device") && hasValue) {
            device = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--pause-ms") && hasValue) {
            pauseMs = std::max(0, std::atoi(argv[++i]));
        } else if (const char* eq = std::strchr(argv[i], '='); eq && eq != argv[i]) {
            TStation station;
            station.name.assign(argv[i], static_cast<std::size_t>(eq - argv[i]));
            station.url = eq + 1;
            stations.push_back(std::move(station));
        } else {
            stations.clear();
            break;
        }
    }
    if (stations.empty() || runs <= 0) {
        std::fprintf(stderr, "usage: engine_open_bench [--runs N] [--device 0|-1] "
                             "[--pause-ms MS] NAME=URL ...\n");
        return 2;
    }
    if (!BASS_Init(device, 44100, 0, nullptr)) {
        std::fprintf(stderr, "engine_open_bench: no output device\n");
        return 1;
    }
    BASS_Start();
    const DWORD flags = BASS_STREAM_AUTOFREE | BASS_STREAM_META; // as the player
    for (int r = 0; r < runs; ++r) {
        for (TStation& s : stations) {
            const auto t0 = TClock::now();
            const HSTREAM h = BASS_StreamCreateURL(s.url.c_str(), 0, flags, nullptr);
            const double took = secondsSince(t0);
            if (h) {
                s.seconds.push_back(took);
                BASS_StreamFree(h);
            } else {
                ++s.failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (const double server = serverFirstBody(s.url); server >= 0) {
                s.server.push_back(server);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    BASS_Free();
    for (const TStation& s : stations) {
        const auto [lo, hi] = std::minmax_element(s.seconds.begin(), s.seconds.end());
        std::printf("open %s  median_s %.3f  min_s %.3f  max_s %.3f  server_median_s %.3f  "
                    "failed %d  runs %d\n",
                    s.name.c_str(), median(s.seconds), s.seconds.empty() ? 0.0 : *lo,
                    s.seconds.empty() ? 0.0 : *hi, s.server.empty() ? -1.0 : median(s.server),
                    s.failed, runs);
    }
    return 0;
}
