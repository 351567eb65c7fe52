#include "fuzz/LoopbackOnly.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace kestrova::fuzz {

namespace {
std::atomic<int> gAllowedPort{0};
std::atomic<int> gRefused{0};
} // namespace

void allowOnlyLoopbackPort(int port) {
    gAllowedPort.store(port, std::memory_order_relaxed);
}

int refusedConnections() {
    return gRefused.load(std::memory_order_relaxed);
}

} // namespace kestrova::fuzz

extern "C" {

int connect(int fd, const sockaddr* addr, socklen_t length) {
    using TConnect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<TConnect>(dlsym(RTLD_NEXT, "connect"));
    bool allowed = addr && length >= sizeof(sa_family_t) && addr->sa_family == AF_UNIX;
    if (addr && addr->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        const int port = kestrova::fuzz::gAllowedPort.load(std::memory_order_relaxed);
        allowed = in->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && port != 0 &&
                  ntohs(in->sin_port) == port;
    }
    if (!allowed || !real) {
        kestrova::fuzz::gRefused.fetch_add(1, std::memory_order_relaxed);
        errno = ECONNREFUSED;
        return -1;
    }
    return real(fd, addr, length);
}

// Numeric addresses only: a name would ask the machine's resolver, off the loopback.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using TGetaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<TGetaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric{};
    if (hints) {
        numeric = *hints;
    }
    numeric.ai_flags |= AI_NUMERICHOST;
    return real ? real(node, service, &numeric, res) : EAI_FAIL;
}

} // extern "C"
