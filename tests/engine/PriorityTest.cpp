// The engine's threads keep the priority the program started with, whatever the threads
// that call the engine do to their own: the player puts its user-interface thread and
// every thread it has at start-up into the idle class (nice 19), and an ordinary user can
// never take a thread out of it again. A program of its own, since that step cannot be
// undone for the rest of the process.
#include "engine/AudioEngine.h"
#include "platform/StartPriority.h"
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Every thread of the process and its nice value.
std::map<pid_t, int> threadNices() {
    std::map<pid_t, int> out;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid > 0) {
                out[tid] = platform::threadNice(tid);
            }
        }
        closedir(tasks);
    }
    return out;
}

// The thread's name as the kernel keeps it: SDL names its threads, ours carry the program's.
std::string threadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

// A loopback server that accepts and never answers: an open to it waits, with its reader.
class TSilentServer {
public:
    TSilentServer() {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(FFd, 4) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            FPort = ntohs(addr.sin_port);
        }
    }
    ~TSilentServer() {
        if (FClient >= 0) {
            close(FClient);
        }
        close(FFd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/live"; }
    int port() const { return FPort; }
    // True once a client has connected (its reader exists), within `ms`. A caller in the
    // idle class on a busy machine may take a while to get there.
    bool waitForClient(int ms) {
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) {
            return false;
        }
        FClient = accept(FFd, nullptr, nullptr);
        return FClient >= 0;
    }

private:
    int FFd = -1;
    int FClient = -1;
    int FPort = 0;
};

TEST(EnginePriority, EngineThreadsKeepTheStartPriorityOfAProgramInTheIdleClass) {
    const int startNice = platform::threadNice(platform::currentThreadId());
    ASSERT_LT(startNice, 19) << "start the test above the idle class";
    platform::keepStartPriority(); // as the program's entry does
    TSilentServer server;
    ASSERT_NE(server.port(), 0);

    std::map<pid_t, int> before = threadNices();
    pid_t uiTid = 0;
    pid_t workerTid = 0;
    std::map<pid_t, int> connecting;
    std::map<pid_t, int> idle;
    std::map<pid_t, std::string> names; // while the engine's threads still run
    double freeSeconds = 0;
    std::thread ui([&] {
        // The user-interface thread in the idle class, as the player's start-up leaves it.
        uiTid = platform::currentThreadId();
        ASSERT_TRUE(platform::setThreadNice(uiTid, 19));
        ASSERT_TRUE(BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr))
            << "no device (and no RealtimeKit) must not make the engine fail";
        ASSERT_TRUE(BASS_Start());
        std::thread worker([&] { // the connect worker, born in the idle class
            workerTid = platform::currentThreadId();
            EXPECT_EQ(BASS_StreamCreateURL(server.url().c_str(), 0, 0, nullptr), 0u);
        });
        EXPECT_TRUE(server.waitForClient(30000)) << "the open never reached the server";
        connecting = threadNices();
        // The whole process into the idle class, as the player's start-up does.
        platform::setProcessIdle();
        idle = threadNices();
        for (const auto& [tid, nice] : connecting) {
            names[tid] = threadName(tid);
        }
        const auto t0 = Clock::now();
        EXPECT_TRUE(BASS_Free()); // aborts the hanging open
        freeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        worker.join();
    });
    ui.join();

    // The engine's threads: the keeper, the janitor, the device's and the waiting reader.
    int engineThreads = 0;
    for (const auto& [tid, nice] : connecting) {
        if (before.count(tid) || tid == uiTid || tid == workerTid) {
            continue;
        }
        ++engineThreads;
        // Lower where the system allows (SDL asks for time-critical, readers for more).
        EXPECT_LE(nice, startNice)
            << "engine thread " << tid << " (" << names[tid] << ") was born in the idle class";
        ASSERT_TRUE(idle.count(tid));
        EXPECT_LE(idle[tid], startNice)
            << "the idle class reached engine thread " << tid << " (" << names[tid] << ")";
    }
    EXPECT_GE(engineThreads, 3); // janitor, device, reader (the keeper came before)
    EXPECT_EQ(connecting[workerTid], 19);
    EXPECT_EQ(idle[platform::currentThreadId()], 19) << "the idle class left the main thread";
    EXPECT_LT(freeSeconds, 2.0);
}

} // namespace

int main(int argc, char** argv) {
    // SDL's disk driver: a real device thread on machines without sound.
    const std::string capture =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
        "/kestrova-priority-" + std::to_string(getpid()) + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    unlink(capture.c_str());
    return result;
}
