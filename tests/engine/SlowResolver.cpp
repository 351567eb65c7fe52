/*
 * Replaces getaddrinfo throughout the test program, delaying names that put a number before
 * kSlowDomain and passing the others on. A matching lookup is counted, sleeps on its calling
 * thread, then resolves the loopback address instead. The counters are atomic, so a test can poll
 * them while another thread is still inside a lookup.
 */
#include "tests/engine/SlowResolver.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <dlfcn.h>
#include <netdb.h>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova::enginetest {
namespace {

constexpr std::string_view kSlowDomain = "s.slow.test";

std::atomic<int> gStarted{0};
std::atomic<int> gEnded{0};

using TGetaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

// The next definition after the program's: the C library's, or a sanitizer's wrapper of it.
TGetaddrinfo nextGetaddrinfo() {
    // RTLD_NEXT skips this program's own definition, which a plain call would enter again without
    // end.
    static const auto next = reinterpret_cast<TGetaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

// Seconds for "<N>s.slow.test" (any case), or -1 for every other name.
int slowSeconds(const char* node) {
    if (!node) {
        return -1;
    }
    const std::string_view name(node);
    // Keeps the subtraction below from wrapping on short names, and refuses the bare domain.
    if (name.size() <= kSlowDomain.size()) {
        return -1;
    }
    const std::string_view domain = name.substr(name.size() - kSlowDomain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(domain[i])) != kSlowDomain[i]) {
            return -1;
        }
    }
    const std::string_view digits = name.substr(0, name.size() - kSlowDomain.size());
    if (digits.empty()) {
        return -1;
    }
    int seconds = 0;
    for (char c : digits) {
        // Tested before the multiplication, so seconds is at most 3600 there and the result at
        // most 36009, however many digits follow.
        if (c < '0' || c > '9' || seconds > 3600) {
            return -1;
        }
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

} // namespace

std::string slowHostUrl(int seconds, int port, const std::string& path) {
    return "http://" + std::to_string(seconds) + std::string(kSlowDomain) + ":" +
           std::to_string(port) + path;
}

int slowLookupsStarted() {
    return gStarted.load();
}

int slowLookupsEnded() {
    return gEnded.load();
}

} // namespace kestrova::enginetest

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    using namespace kestrova::enginetest;
    const TGetaddrinfo next = nextGetaddrinfo();
    if (!next) {
        return EAI_SYSTEM;
    }
    const int seconds = slowSeconds(node);
    if (seconds < 0) {
        return next(node, service, hints, res);
    }
    // Counted before the sleep, and in gEnded only after the real call, so started exceeds ended
    // while a lookup runs.
    gStarted.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const int ret = next("127.0.0.1", service, hints, res);
    gEnded.fetch_add(1);
    return ret;
}
