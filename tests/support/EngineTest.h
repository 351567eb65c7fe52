// Base of the engine tests that need a device: each test gets a fresh engine on SDL's
// disk driver, whose capture file then holds exactly what was played.
#pragma once

#include "engine/AudioEngine.h"
#include "engine/EngineStats.h"
#include "tests/support/ProcStatus.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova::enginetest {

// lavfi's sine is 1/8 of full scale; the fixtures' "-ac 2" lowers it by 3 dB.
constexpr double kToneRms = 0.125 / 1.41421356 / 1.41421356;
constexpr DWORD kPlayerFlags = BASS_STREAM_AUTOFREE | BASS_STREAM_META; // as the player
constexpr double kSecondsPerByte = 1.0 / (44100.0 * 8.0);

class TEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Device -1 on SDL's disk driver, or 0 (no sound).
    virtual int device() const { return BASS_DEVICE_DEFAULT; }

    const TTestServers& servers() const { return TTestServers::get(); }
    std::string capturePath() const { return FCapture; }

    struct TOpen {
        HSTREAM handle = 0;
        double seconds = 0;
    };
    static TOpen openTimed(const std::string& url, DWORD flags = kPlayerFlags);
    // An open that may hang: on a thread of its own, waited for up to `limit`. One still
    // running then fails the test and is ended by BASS_Free (the engine is released), so
    // a hang costs the time limit instead of the whole run.
    static TOpen openBounded(const std::string& url, std::chrono::duration<double> limit,
                             DWORD flags = kPlayerFlags);
    // Polls `done` every 20 ms up to `limit`; true if it came true.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
    static void sleepSeconds(double seconds);
    // Stops this process for `seconds` (as a suspend does: the boot-time clock runs on)
    // through a shell of its own, and returns once it runs again.
    static void stopThisProcessFor(double seconds);

private:
    std::string FCapture;
    bool FInitialised = false;
};

// BASS_StreamCreateURL on a thread of its own, for the tests that must act while it runs
// or that must not hang when it does. The destructor waits for the call to return.
class TPendingOpen {
public:
    explicit TPendingOpen(std::string url, DWORD flags = kPlayerFlags);
    ~TPendingOpen();
    TPendingOpen(const TPendingOpen&) = delete;
    TPendingOpen& operator=(const TPendingOpen&) = delete;

    // True once the call has returned, waiting up to `limit` for it.
    bool wait(std::chrono::duration<double> limit);
    HSTREAM handle() const;
    double seconds() const; // the call's duration, once it has returned

private:
    mutable std::mutex FLock;
    std::condition_variable FDone;
    bool FReturned = false;
    HSTREAM FHandle = 0;
    double FSeconds = 0;
    std::thread FThread;
};

// Streams opened while it lives get `limits`; the limits before it come back after.
// Tests shorten the engine's limits with it to meet a fault within moments.
class TTimeLimitsWhile {
public:
    explicit TTimeLimitsWhile(const engine::TTimeLimits& limits) : FSaved(engine::timeLimits()) {
        engine::setTimeLimits(limits);
    }
    ~TTimeLimitsWhile() { engine::setTimeLimits(FSaved); }
    TTimeLimitsWhile(const TTimeLimitsWhile&) = delete;
    TTimeLimitsWhile& operator=(const TTimeLimitsWhile&) = delete;

private:
    const engine::TTimeLimits FSaved;
};

// Ends the program when a step that must return does not: a test that stalls the run is
// worse than one that fails. Armed for its lifetime.
class TWatchdog {
public:
    TWatchdog(std::string what, std::chrono::seconds limit);
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FDisarm;
    bool FDisarmed = false;
    std::thread FThread;
};

} // namespace kestrova::enginetest
