#include "tests/support/EngineTest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova::enginetest {

void TEngineTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        // Parameterised tests have slashes in their names, which would read as directories in the
        // path.
        if (c == '/') {
            c = '_';
        }
    }
    FCapture = servers().workDir() + "/" + name + ".raw";
    // SDL reads both when the device opens: a fresh capture file for every test.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FCapture.c_str(), 1);
    ASSERT_TRUE(BASS_Init(device(), 44100, 0, nullptr));
    // Set before BASS_Start is asserted: TearDown runs even when SetUp fails, and must then free
    // the engine.
    FInitialised = true;
    ASSERT_TRUE(BASS_Start());
}

void TEngineTest::TearDown() {
    if (FInitialised) {
        BASS_Free();
    }
}

TEngineTest::TOpen TEngineTest::openTimed(const std::string& url, DWORD flags) {
    const auto t0 = std::chrono::steady_clock::now();
    TOpen r;
    r.handle = BASS_StreamCreateURL(url.c_str(), 0, flags, nullptr);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

TEngineTest::TOpen TEngineTest::openBounded(const std::string& url,
                                            std::chrono::duration<double> limit, DWORD flags) {
    std::optional<TWatchdog> watchdog; // outlives the open's thread
    TPendingOpen open(url, flags);
    if (!open.wait(limit)) {
        ADD_FAILURE() << url << ": the open is still running after " << limit.count()
                      << " s; ended by BASS_Free";
        // Covers BASS_Free, the wait below and the join in ~TPendingOpen, as `open` is destroyed
        // before `watchdog`.
        watchdog.emplace("BASS_Free ending a hung open of " + url, std::chrono::seconds(60));
        BASS_Free();
    }
    open.wait(std::chrono::seconds(60));
    return {open.handle(), open.seconds()};
}

TPendingOpen::TPendingOpen(std::string url, DWORD flags) {
    FThread = std::thread([this, url = std::move(url), flags] {
        const auto t0 = std::chrono::steady_clock::now();
        const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, flags, nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        {
            // Locked only to publish the results, not during the open, or wait() could not time
            // out.
            std::lock_guard lock(FLock);
            FHandle = h;
            FSeconds = seconds;
            FReturned = true;
        }
        FDone.notify_all();
    });
}

TPendingOpen::~TPendingOpen() {
    FThread.join();
}

bool TPendingOpen::wait(std::chrono::duration<double> limit) {
    std::unique_lock lock(FLock);
    // The predicate makes this return at once if the call has already ended, and ignores spurious
    // wake-ups.
    return FDone.wait_for(lock, limit, [this] { return FReturned; });
}

HSTREAM TPendingOpen::handle() const {
    std::lock_guard lock(FLock);
    // 0 means either a failed open or one still running; wait() tells them apart.
    return FHandle;
}

double TPendingOpen::seconds() const {
    std::lock_guard lock(FLock);
    return FSeconds;
}

TWatchdog::TWatchdog(std::string what, std::chrono::seconds limit) {
    FThread = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(FLock);
        if (!FDisarm.wait_for(lock, limit, [this] { return FDisarmed; })) {
            std::fprintf(stderr, "[  FAILED  ] %s: still running after %lld s, giving up\n",
                         what.c_str(), static_cast<long long>(limit.count()));
            // _Exit flushes no streams, so pending test output would be lost without this.
            std::fflush(nullptr);
            // Skips destructors and exit handlers, which might wait for the very step that hangs.
            std::_Exit(1);
        }
    });
}

TWatchdog::~TWatchdog() {
    {
        // Without the lock, the flag and the notification could fall between the thread's check
        // and its sleep, and the join would then last until the limit.
        std::lock_guard lock(FLock);
        FDisarmed = true;
    }
    FDisarm.notify_all();
    FThread.join();
}

bool TEngineTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep; a limit of 0 still
    // checks once.
    return done();
}

void TEngineTest::sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void TEngineTest::stopThisProcessFor(double seconds) {
    const std::string script = "sleep 0.3; kill -STOP " + std::to_string(getpid()) + "; sleep " +
                               std::to_string(seconds) + "; kill -CONT " + std::to_string(getpid());
    std::vector<std::string> args{"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    bool resumed = false; // a short sleep that took seconds
    for (int i = 0; i < 3000 && !resumed; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        resumed =
            std::chrono::steady_clock::now() - t0 > std::chrono::duration<double>(seconds / 2);
    }
    waitpid(shell, nullptr, 0);
    ASSERT_TRUE(resumed) << "never stopped";
}

} // namespace kestrova::enginetest
