#include "fuzz/LoopbackStation.h"

#include "fuzz/LoopbackOnly.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrova::fuzz {

namespace {

// Bounds of one connection: a client that neither sends its request nor closes (none of
// ours does) costs a round at most this long.
constexpr timeval kSocketTimeout{2, 0};
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL: a client that closed early is no reason to end the process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

TLoopbackStation::TLoopbackStation() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) {
        fail("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 64) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        fail("listen on 127.0.0.1");
    }
    FPort = ntohs(addr.sin_port);
    allowOnlyLoopbackPort(FPort);
    FAcceptor = std::thread([this] { acceptLoop(); });
}

TLoopbackStation::~TLoopbackStation() {
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    ::shutdown(FListen, SHUT_RDWR); // wakes the accept
    FAcceptor.join();
    endRound();
    ::close(FListen);
}

void TLoopbackStation::serve(TAnswer first, TAnswer later) {
    std::lock_guard lock(FLock);
    FFirst = std::move(first);
    FLater = std::move(later);
    FRequests = 0;
}

int TLoopbackStation::endRound() {
    std::vector<std::thread> answered;
    int requests = 0;
    {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return FOpen == 0; });
        answered.swap(FAnswering);
        requests = FRequests;
    }
    // Joined, not detached: what they free is freed within the round, which libFuzzer's
    // leak check counts.
    for (std::thread& t : answered) {
        t.join();
    }
    return requests;
}

void TLoopbackStation::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        std::unique_lock lock(FLock);
        if (FQuit) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            continue;
        }
        const int request = FRequests++;
        ++FOpen;
        // A thread per connection: a client may open the next one before it has read all
        // of the last (HLS, a rejoin beside the lost connection).
        FAnswering.emplace_back([this, fd, request] { answer(fd, request); });
    }
}

void TLoopbackStation::answer(int fd, int request) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    std::string received;
    char chunk[2048];
    while (received.find("\r\n\r\n") == std::string::npos && received.size() < kMaxRequestBytes) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    std::string reply;
    {
        std::lock_guard lock(FLock);
        static const TAnswer kGone{404, {}, {}};
        const TAnswer& a = request == 0 ? FFirst : request < kAnswers ? FLater : kGone;
        char status[64];
        std::snprintf(status, sizeof status, "HTTP/1.0 %d %s\r\n", a.status, reason(a.status));
        reply = status + a.head + "Connection: close\r\n\r\n" + a.body;
    }
    sendAll(fd, reply);
    // The client closes first: its side keeps the TIME_WAIT, which the loopback reuses at
    // once, so thousands of rounds do not run out of ports.
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    ::close(fd);
    std::lock_guard lock(FLock);
    --FOpen;
    FIdle.notify_all();
}

} // namespace kestrova::fuzz
