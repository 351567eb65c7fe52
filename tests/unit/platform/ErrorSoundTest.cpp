// The failure sound against a sound server that has stopped answering: the kernel still
// accepts the connection (the socket listens), nobody reads or replies — what a hung or
// SIGSTOPped server looks like to its clients.
#include "platform/ErrorSound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class THungServer {
public:
    THungServer() {
        char dir[] = "/tmp/kestrova-hung-XXXXXX";
        FDir = ::mkdtemp(dir);
        FPath = FDir + "/native";
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        FPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ok = FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(FFd, 8) == 0;
    }
    ~THungServer() {
        if (FClient >= 0)
            ::close(FClient);
        ::close(FFd);
        ::unlink(FPath.c_str());
        ::rmdir(FDir.c_str());
    }
    std::string address() const { return "unix:" + FPath; }
    bool ok = false;

    // Serves events until a client has connected and sent its first request, which then
    // waits for an answer that never comes; false after timeoutMs. The connection is
    // taken, never read.
    bool waitForClient(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (FClient < 0) {
                pollfd p{FFd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0)
                    FClient = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
            } else {
                pollfd p{FClient, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0)
                    return true;
            }
            QCoreApplication::processEvents();
        }
        return false;
    }

private:
    std::string FDir, FPath;
    int FFd = -1;
    int FClient = -1;
};

// Restores an environment variable at the end of the test.
class TEnvVar {
public:
    TEnvVar(const char* name, const std::string& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old, FHad = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvVar() {
        if (FHad)
            ::setenv(FName, FOld.c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::string FOld;
    bool FHad = false;
};

} // namespace

TEST(ErrorSoundHungServer, TheEndIsWaitedForAtMostItsLimit) {
#if defined(__SANITIZE_THREAD__)
    // libcanberra's PulseAudio backend waits inside libpulse's threaded main loop, whose
    // locks and lock-free queues (in libraries built without TSan) TSan misreads: it
    // reports races and unlocks of unlocked mutexes inside libpulse, never in this code.
    GTEST_SKIP() << "libpulse's own locking is invisible to ThreadSanitizer";
#endif
    THungServer server;
    ASSERT_TRUE(server.ok);
    TEnvVar pulse("PULSE_SERVER", server.address());
    TEnvVar driver("CANBERRA_DRIVER", "pulse");
    const int before = platform::TErrorSound::leftBehind();
    int fallbacks = 0;
    auto sound = std::make_unique<platform::TErrorSound>("dialog-error", [&] { ++fallbacks; });
    sound->play();
    ASSERT_TRUE(server.waitForClient(10000)) << "the sound never reached the server";

    const auto start = std::chrono::steady_clock::now();
    sound.reset();
    const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    EXPECT_LT(closeMs, 2000);
    EXPECT_EQ(platform::TErrorSound::leftBehind(), before + 1);
    // A thread left behind posts no fallback into a program that stopped waiting for it.
    QCoreApplication::processEvents();
    EXPECT_EQ(fallbacks, 0);
}
