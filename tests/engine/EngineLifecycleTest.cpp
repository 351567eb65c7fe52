// The engine's life: init and release, handles that outlive their streams, a release
// that must not wait for a server, many open/play/free cycles, and the master volume.
#include "engine/VolumeCurve.h"
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <atomic>
#include <malloc.h>
#include <thread>

namespace kestrova::enginetest {
namespace {

class NoSoundEngine : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }
};

std::string fault(const char* path) {
    return TTestServers::get().faultUrl(path);
}

TEST_F(NoSoundEngine, InitTwiceFailsAndNothingWorksAfterFree) {
    EXPECT_FALSE(BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr));
    const HSTREAM h = BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    EXPECT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ChannelIsActive(h), 0u);
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr), 0u);
    // Again, as the next test's set-up will.
    ASSERT_TRUE(BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr));
    EXPECT_EQ(BASS_ChannelIsActive(h), 0u);
}

TEST_F(NoSoundEngine, ReleasedHandlesFailWithoutEffectAndAreNotReusedSoon) {
    const HSTREAM first =
        BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(BASS_StreamPlay(first, -1, 0));
    EXPECT_NE(BASS_ChannelIsActive(first), 0u);
    ASSERT_TRUE(BASS_StreamFree(first));
    const HSTREAM second =
        BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first); // same slot, another generation
    EXPECT_EQ(BASS_ChannelIsActive(first), 0u);
    EXPECT_FALSE(BASS_StreamFree(first));
    EXPECT_FALSE(BASS_StreamPlay(first, -1, 0));
    EXPECT_EQ(BASS_StreamGetFilePosition(first, BASS_FILEPOS_CURRENT), BASS_ERROR_DWORD);
    // The stale handle's failures left the live stream alone.
    ASSERT_TRUE(BASS_StreamPlay(second, -1, 0));
    EXPECT_NE(BASS_ChannelIsActive(second), 0u);
    for (HSTREAM bogus : {0u, 0xFFFFFFFFu, second & 0xFFFFFF00u, second + 1}) {
        EXPECT_EQ(BASS_ChannelIsActive(bogus), 0u) << bogus;
        EXPECT_FALSE(BASS_StreamFree(bogus)) << bogus;
    }
    EXPECT_NE(BASS_ChannelIsActive(second), 0u);
}

// The window closes while the connect worker waits for a server that never answers:
// the release aborts the open and returns long before any time-out. The UI thread keeps
// setting the volume meanwhile (run under TSan in CI).
TEST_F(NoSoundEngine, FreeAbortsAPendingOpenAtOnce) {
    std::atomic<bool> returned{false};
    HSTREAM result = 1;
    std::thread worker([&] {
        result = BASS_StreamCreateURL(fault("/silent.mp3").c_str(), 0, kPlayerFlags, nullptr);
        returned = true;
    });
    for (int i = 0; i < 30; ++i) {
        BASS_SetVolume(static_cast<DWORD>(i % 6) * 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(returned) << "the open should still wait for the silent server";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(BASS_Free());
    const double freeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The open has done all its work by now; its thread only has to leave the call.
    worker.join();
    const double joinSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(result, 0u);
    std::printf("[ figure ] BASS_Free during a pending open: %.3f s (worker back after %.3f s)\n",
                freeSeconds, joinSeconds);
    EXPECT_LT(joinSeconds, 1.0);
    ASSERT_TRUE(BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr));
}

// A device nothing plays on rests (no thread, no wake-ups) and opens again for the next
// stream that is to play.
class DeviceRest : public TEngineTest, public ::testing::WithParamInterface<int> {
protected:
    int device() const override { return GetParam(); }
};

engine::TEngineStats engineFigures() {
    engine::TEngineStats stats;
    EXPECT_TRUE(engine::engineStats(stats));
    return stats;
}

TEST_P(DeviceRest, AnUnusedDeviceRestsAndWakesForTheNextStream) {
    EXPECT_TRUE(engineFigures().deviceOpen); // BASS_Init proves the device can open
    EXPECT_TRUE(waitFor([] { return !engineFigures().deviceOpen; }, std::chrono::seconds(5)));
    const std::uint64_t resting = engineFigures().deviceFrames;
    sleepSeconds(0.3);
    EXPECT_EQ(engineFigures().deviceFrames, resting) << "a resting device still renders";

    for (int round = 0; round < 2; ++round) {
        const HSTREAM h =
            BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
        ASSERT_NE(h, 0u) << "round " << round;
        ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
        const std::uint64_t from = engineFigures().deviceFrames;
        sleepSeconds(0.5);
        EXPECT_GT(engineFigures().deviceFrames, from + 44100 / 4) << "the device does not run";
        EXPECT_NE(BASS_ChannelGetPosition(h), 0u);
        EXPECT_TRUE(BASS_StreamFree(h));
        // Not while a stream may still come: only after a while without one.
        sleepSeconds(0.5);
        EXPECT_TRUE(engineFigures().deviceOpen);
        EXPECT_TRUE(waitFor([] { return !engineFigures().deviceOpen; }, std::chrono::seconds(5)));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceRest,
                         ::testing::Values(BASS_DEVICE_DEFAULT, BASS_DEVICE_NOSOUND),
                         [](const auto& info) {
                             return info.param == BASS_DEVICE_NOSOUND ? "NoSound" : "Sdl";
                         });

// Threads, descriptors and memory stay flat over many connects and over a dozen cut
// connections made again (leaks show under ASan).
TEST_F(NoSoundEngine, ManyOpenPlayFreeCyclesLeaveNothingBehind) {
    const std::string url = fault("/plain.mp3");
    // Made first: its pipe is one of the descriptors counted.
    const TWeatherProxy cuts(TTestServers::get().faultPort(), {"--cut-after", "0.5"});
    ASSERT_TRUE(cuts.ready());
    auto cycle = [&] {
        const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, kPlayerFlags, nullptr);
        ASSERT_NE(h, 0u);
        BASS_StreamPlay(h, -1, 0);
        BASS_StreamFree(h);
    };
    for (int i = 0; i < 10; ++i) {
        cycle();
    }
    engine::TEngineStats stats;
    auto threads = [] { return countEntries("/proc/self/task"); };
    auto fds = [] { return countEntries("/proc/self/fd"); };
    // Released streams are joined and freed by the engine's janitor, later on a busy
    // machine: memory is read only once it has freed all of them, or the figures would
    // swing with the number still waiting.
    auto settledRss = [&] {
        EXPECT_TRUE(waitFor(
            [&] {
                return engine::engineStats(stats) && stats.streams == 0 && stats.releasing == 0;
            },
            std::chrono::seconds(10)))
            << stats.streams << " streams, " << stats.releasing << " being released";
        // What the allocator keeps for reuse is no leak: a stream's memory of the station
        // (megabytes, from a reader thread's own arena) goes back first, so that only
        // what is still held counts.
        malloc_trim(0);
        return statusKiB("VmRSS:");
    };
    const long rss0 = settledRss();
    const int threads0 = threads();
    const int fds0 = fds();
    long rssHalf = 0;
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        cycle();
        if (HasFatalFailure()) {
            return;
        }
        if (i == kCycles / 2) {
            rssHalf = settledRss();
        }
    }
    // A stream whose connection is cut every half second, a dozen times.
    {
        const HSTREAM h =
            BASS_StreamCreateURL(cuts.url("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
        ASSERT_NE(h, 0u);
        BASS_StreamPlay(h, -1, 0);
        engine::TStreamStats s;
        // Each new answer is read for its join and played out before the next cut is met.
        EXPECT_TRUE(waitFor([&] { return engine::streamStats(h, s) && s.reconnects >= 12; },
                            std::chrono::seconds(60)))
            << s.reconnects << " reconnects";
        EXPECT_FALSE(s.ended);
        BASS_StreamFree(h);
    }
    const long rss1 = settledRss();
    EXPECT_TRUE(waitFor([&] { return threads() == threads0; }, std::chrono::seconds(5)))
        << threads() << " threads, " << threads0 << " before";
    EXPECT_TRUE(waitFor([&] { return fds() == fds0; }, std::chrono::seconds(5)))
        << fds() << " descriptors, " << fds0 << " before";
    std::printf("[ figure ] %d cycles: RSS %+ld KiB in the first half, %+ld KiB in the second\n",
                kCycles, rssHalf - rss0, rss1 - rssHalf);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The allocator keeps some memory for reuse; a leak would keep growing. (Sanitizers
    // hold freed memory back on purpose; there LeakSanitizer checks at exit instead.)
    EXPECT_LT(rss1 - rssHalf, 4 * 1024);
#endif
}

class VolumeOnDevice : public TEngineTest {};

// Each step of the player's gauge scales what the device plays by the curve's gain.
TEST_F(VolumeOnDevice, MasterVolumeScalesThePlayedAudio) {
    const HSTREAM h = BASS_StreamCreateURL(fault("/plain.mp3").c_str(), 0, kPlayerFlags, nullptr);
    ASSERT_NE(h, 0u);
    const std::uint64_t captureStart = fileSize(capturePath());
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const DWORD volumes[] = {100, 60, 20, 0};
    std::vector<std::uint64_t> marks;
    for (DWORD v : volumes) {
        ASSERT_TRUE(BASS_SetVolume(v));
        marks.push_back(fileSize(capturePath()));
        sleepSeconds(0.8);
    }
    marks.push_back(fileSize(capturePath()));
    EXPECT_FALSE(BASS_SetVolume(101));
    const auto samples = readCapture(capturePath(), captureStart);
    double full = 0;
    for (std::size_t i = 0; i < std::size(volumes); ++i) {
        // The middle of each span, away from the ramp and the capture's period jitter.
        const std::size_t from = (marks[i] - captureStart) / 4 + 8192;
        const std::size_t to = (marks[i + 1] - captureStart) / 4;
        ASSERT_LT(from + 4096, to);
        const double level = rms(samples, from, to - from - 4096);
        if (i == 0) {
            full = level;
            EXPECT_NEAR(level, kToneRms, 0.01);
        } else {
            EXPECT_NEAR(level / full, engine::volumeToGain(volumes[i]), 0.01)
                << "volume " << volumes[i];
        }
    }
}

} // namespace
} // namespace kestrova::enginetest
