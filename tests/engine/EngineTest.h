// Base of the engine tests that need a device: each test gets a fresh engine on SDL's
// disk driver, whose capture file then holds exactly what was played.
#pragma once

#include "engine/EngineStats.h"
#include "playback/AudioEngine.h"
#include "tests/engine/TestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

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
    // Polls `done` every 20 ms up to `limit`; true if it came true.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
    static void sleepSeconds(double seconds);

private:
    std::string FCapture;
    bool FInitialised = false;
};

} // namespace kestrova::enginetest
