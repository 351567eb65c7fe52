// The station's memory through bad weather (the fault proxy in front of Icecast, a proxy
// that hangs, a stopped process): a listener behind live keeps hearing the memory while
// the connection is made again, a pause keeps what it holds, and the seeks go across a
// fresh join. Judged by ear from the clock tone, whose frequency tells its own second.
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::enginetest {
namespace {

using std::chrono::milliseconds;

class MemoryWeather : public TEngineTest {
protected:
    // Sleeps until `seconds` after `start`: the proxy's weather counts from its start.
    static void sleepUntil(std::chrono::steady_clock::time_point start, double seconds) {
        std::this_thread::sleep_until(start + milliseconds(static_cast<int>(seconds * 1000)));
    }

    // The capture so far from a second after its first sound (a decoder joining mid-stream
    // may skip its first frames), and where that was, in samples.
    std::vector<float> heardAudio(std::size_t& from) const {
        std::vector<float> audio = readCapture(capturePath(), 0);
        from = std::min(audio.size(), firstSound(audio, 0.01f) + 44100);
        audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(from));
        return audio;
    }

    static std::uint64_t capturedFrames(const std::string& path) { return fileSize(path) / 4; }
};

// 14 s behind live, the station away for 8 s. Vorbis: its low rate fills a 64 KiB burst
// with 15 s, so the new connection still joins where the old one stopped, while the 8 s
// are more than the 5.9 s of decoded audio the stream buffers. The listener hears the
// memory on throughout: no gap, no repeat, and as far behind live after as before.
TEST_F(MemoryWeather, ACutWhileBehindLiveIsNotHeard) {
    const TMount& mount = TTestServers::kClockMounts[2];
    ASSERT_STREQ(mount.format, "vorbis");
    sleepSeconds(std::max(0.0, 20.0 - servers().icecastUpSeconds())); // its burst full
    const TWeatherProxy proxy(servers().icecastPort(), {"--down-at", "20", "--down-for", "8"});
    ASSERT_TRUE(proxy.ready());
    const auto start = std::chrono::steady_clock::now();
    const HSTREAM h = openTimed(proxy.url(mount.name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepUntil(start, 3.5);
    ASSERT_TRUE(EnginePause(h));
    sleepUntil(start, 17.5);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepUntil(start, 19.5);
    const double behindBefore = EngineBehindLive(h) / 1000.0;
    const std::uint64_t cutAt = capturedFrames(capturePath());
    sleepUntil(start, 32);
    const std::uint64_t joinedAt = capturedFrames(capturePath());
    sleepUntil(start, 36);
    const double behindAfter = EngineBehindLive(h) / 1000.0;
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_TRUE(BASS_StreamFree(h));

    std::size_t from = 0;
    std::vector<float> audio = heardAudio(from);
    // From the resume on: what played before is the pause's own business.
    const std::size_t resumedFrom = cutAt - from - 2 * 44100;
    audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(resumedFrom));
    const TClockReport heard = checkClock(audio, mount.clockHz, kToneRms);
    const double offsetBefore = clockOffset(audio, heard, 2 * 44100 / kClockWindow);
    const double offsetAfter =
        clockOffset(audio, heard, (joinedAt - from - resumedFrom) / kClockWindow);
    const double moved = offsetMoved(offsetBefore, offsetAfter);
    std::printf("[ figure ] cut 8 s while %.2f s behind live: %.2f s behind after, the heard "
                "clock moved %+.3f s; %llu seamless and %llu fresh joins; heard %.2f s silent, "
                "%.1f s repeated, %.1f s missing, %d discontinuities\n",
                behindBefore, behindAfter, moved,
                static_cast<unsigned long long>(stats.seamlessJoins),
                static_cast<unsigned long long>(stats.freshJoins), heard.silentSeconds,
                heard.repeatedSeconds, heard.missingSeconds, heard.discontinuities);
    EXPECT_NEAR(behindBefore, 14, 0.5);
    EXPECT_NEAR(behindAfter, behindBefore, 0.3);
    EXPECT_NEAR(moved, 0.0, 0.3) << heard.runs;
    EXPECT_GE(stats.seamlessJoins, 1u);
    EXPECT_EQ(stats.freshJoins, 0u);
    EXPECT_LT(heard.silentSeconds, 0.15) << heard.runs;
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.missingSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.discontinuities, 0) << heard.runs;
}

struct TPausedWeather {
    const char* name;
    std::vector<std::string> proxyWeather; // its times count from its start
    bool stopProxy;                        // SIGSTOP the proxy from 6 s to 14 s
    bool stopThisProcess;                  // a suspend of 8 s at 6 s
};

class PausedWeather : public MemoryWeather, public ::testing::WithParamInterface<TPausedWeather> {};

// Paused at 4 s, resumed at 18 s, the weather in between: after the resume the second
// heard is the one after the pause point, nothing repeated or missing in what follows.
TEST_P(PausedWeather, APauseAcrossTheWeatherLosesNothing) {
    const TPausedWeather& weather = GetParam();
    const TMount& mount = TTestServers::kClockMounts[0];
    sleepSeconds(std::max(0.0, 6.0 - servers().icecastUpSeconds()));
    const TWeatherProxy proxy(servers().icecastPort(), weather.proxyWeather);
    ASSERT_TRUE(proxy.ready());
    const auto start = std::chrono::steady_clock::now();
    const HSTREAM h = openTimed(proxy.url(mount.name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepUntil(start, 4);
    ASSERT_TRUE(EnginePause(h));
    const std::uint64_t pausedAt = capturedFrames(capturePath());
    sleepUntil(start, 6);
    if (weather.stopProxy) {
        ASSERT_TRUE(proxy.signal(SIGSTOP));
        sleepUntil(start, 14);
        ASSERT_TRUE(proxy.signal(SIGCONT));
    }
    if (weather.stopThisProcess) {
        stopThisProcessFor(8);
    }
    sleepUntil(start, 18);
    const double behindPaused = EngineBehindLive(h) / 1000.0;
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const std::uint64_t resumedAt = capturedFrames(capturePath());
    sleepUntil(start, 24);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_TRUE(BASS_StreamFree(h));

    std::size_t from = 0;
    const std::vector<float> audio = heardAudio(from);
    const TClockReport heard = checkClock(audio, mount.clockHz, kToneRms);
    int before = -1; // the second heard last before the pause, and first after the resume
    for (std::size_t w = 0; w + 1 < (pausedAt - from) / kClockWindow; ++w) {
        before = heard.seconds[w] >= 0 ? heard.seconds[w] : before;
    }
    int after = -1;
    for (std::size_t w = (resumedAt - from) / kClockWindow + 1;
         w < heard.seconds.size() && after < 0; ++w) {
        after = heard.seconds[w];
    }
    std::printf("[ figure ] paused 14 s across %s: %.2f s behind live; second %d before the "
                "pause, %d after the resume; %llu reconnects (%llu seamless, %llu fresh), %llu "
                "stale drops; heard %.1f s repeated, %.1f s missing, %d discontinuities\n",
                weather.name, behindPaused, before, after,
                static_cast<unsigned long long>(stats.reconnects),
                static_cast<unsigned long long>(stats.seamlessJoins),
                static_cast<unsigned long long>(stats.freshJoins),
                static_cast<unsigned long long>(stats.staleDrops), heard.repeatedSeconds,
                heard.missingSeconds, heard.discontinuities);
    ASSERT_GE(before, 0) << heard.runs;
    EXPECT_LE((after - before + kClockSteps) % kClockSteps, 1) << heard.runs;
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.missingSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.discontinuities, 0) << heard.runs;
    EXPECT_NEAR(behindPaused, 14, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PausedWeather,
    ::testing::Values(TPausedWeather{"a cut", {"--down-at", "7", "--down-for", "3"}, false, false},
                      TPausedWeather{"a hung server", {}, true, false},
                      TPausedWeather{"a suspend", {}, false, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

// The station away for 9 s, longer than its burst: the new connection starts a fresh
// decoder. 12 s back from 8 s after the join lands before it, by play time; played on,
// the listener crosses the join again, with its fade, 12 s behind the live listener.
TEST_F(MemoryWeather, SeeksGoAcrossAFreshJoin) {
    const TMount& mount = TTestServers::kClockMounts[0];
    sleepSeconds(std::max(0.0, 6.0 - servers().icecastUpSeconds()));
    const TWeatherProxy proxy(servers().icecastPort(), {"--down-at", "6", "--down-for", "9"});
    ASSERT_TRUE(proxy.ready());
    const HSTREAM h = openTimed(proxy.url(mount.name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    ASSERT_TRUE(waitFor(
        [h] {
            engine::TStreamStats s;
            return engine::streamStats(h, s) && s.freshJoins > 0;
        },
        std::chrono::seconds(20)));
    const std::uint64_t joinedAt = capturedFrames(capturePath());
    sleepSeconds(8);
    EXPECT_GT(EngineSeekable(h), 14'000u) << "the memory before the join counts";
    const std::uint64_t seekAt = capturedFrames(capturePath());
    ASSERT_TRUE(EngineSeek(h, -12'000));
    sleepSeconds(10);
    const double behind = EngineBehindLive(h) / 1000.0;
    EXPECT_TRUE(BASS_StreamFree(h));

    std::size_t from = 0;
    const std::vector<float> audio = heardAudio(from);
    const TClockReport heard = checkClock(audio, mount.clockHz, kToneRms);
    const auto window = [from](std::uint64_t frame) { return (frame - from) / kClockWindow; };
    // 12 s of audio back from the seek: where the listener heard what the seek is to land
    // on. The silence while the station was away (the longest run of silent windows before
    // the seek, its edges found to 10 ms) is no audio of the memory.
    std::size_t runFrom = 0;
    std::size_t runLength = 0;
    for (std::size_t w = 0, length = 0; w < window(seekAt); ++w) {
        length = heard.seconds[w] < 0 ? length + 1 : 0;
        if (length > runLength) {
            runLength = length;
            runFrom = w + 1 - length;
        }
    }
    constexpr std::size_t kBlock = 441;
    const auto quiet = [&audio](std::size_t at) { return rms(audio, at, kBlock) < kToneRms / 4; };
    std::size_t silentFrom = runFrom * kClockWindow;
    std::size_t silentTo = (runFrom + runLength) * kClockWindow;
    while (silentFrom >= kBlock && quiet(silentFrom - kBlock)) {
        silentFrom -= kBlock;
    }
    while (quiet(silentTo)) {
        silentTo += kBlock;
    }
    const double away = static_cast<double>(silentTo - silentFrom) / 44100.0;
    const std::size_t seekSample = seekAt - from;
    const std::size_t landing = seekSample - 12 * 44100 - (silentTo - silentFrom);
    const double wanted = clockOffset(audio, heard, landing / kClockWindow) -
                          static_cast<double>(seekSample - landing) / 44100.0;
    const double afterSeek = clockOffset(audio, heard, window(seekAt + 3 * 4410));
    // Once across the join again, 12 s behind the live listener after it.
    const double liveAfterJoin = clockOffset(audio, heard, window(joinedAt + 3 * 44100));
    const double crossed = clockOffset(audio, heard, window(seekAt + 7 * 44100));
    const double seekError = offsetMoved(wanted, afterSeek);
    // The source's time the join skipped: the clock's move over the drop plus its silence.
    const double skipped = offsetMoved(clockOffset(audio, heard, 0), liveAfterJoin) + away;
    const double behindCrossed = offsetMoved(crossed, liveAfterJoin);
    std::printf(
        "[ figure ] a fresh join (%.1f s silent, %.1f s of the source skipped); 12 s back across "
        "it landed %+.3f s from the audio heard 12 s before; crossed again, %.3f s (mod 20) "
        "behind the live listener (the engine says %.2f s)\n",
        away, skipped, seekError, behindCrossed, behind);
    EXPECT_GT(skipped, 1.0) << heard.runs;
    EXPECT_NEAR(seekError, 0.0, 0.2) << heard.runs;
    // (The clock tells seconds mod 20: 12 s behind reads as 8 s ahead.)
    EXPECT_NEAR(offsetMoved(12.0, behindCrossed), 0.0, 0.2) << heard.runs;
    EXPECT_NEAR(behind, 12.0, 0.3);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
}

} // namespace
} // namespace kestrova::enginetest
