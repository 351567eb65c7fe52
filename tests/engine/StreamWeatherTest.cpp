// Bad weather between the engine and a station (the fault proxy in front of Icecast) and a
// process that was stopped: what the listener hears, read from the clock tone, whose
// frequency tells the second of the source it came from.
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::enginetest {
namespace {

class Weather : public TEngineTest {
protected:
    // A mount's burst holds what its source sent since it began, up to 64 KiB: 4 s of the
    // 128 kbps tones, 15 s of the low-rate Vorbis one. The tests meet bursts as full as a
    // station's.
    void waitForFullBurst(const TMount& mount) const {
        const double fullAfter = std::string_view(mount.format) == "vorbis" ? 20.0 : 6.0;
        sleepSeconds(std::max(0.0, fullAfter - servers().icecastUpSeconds()));
    }

    // Plays `url` (of `mount`) for `seconds`, then returns what was heard and the stream's figures.
    TClockReport playFor(const TMount& mount, const std::string& url, double seconds,
                         engine::TStreamStats& stats) {
        const int clockHz = mount.clockHz;
        const HSTREAM h = openTimed(url).handle;
        EXPECT_NE(h, 0u) << url;
        if (h == 0) {
            return {};
        }
        EXPECT_TRUE(BASS_StreamPlay(h, -1, 0));
        sleepSeconds(seconds);
        EXPECT_TRUE(engine::streamStats(h, stats));
        // From two seconds after the first sound: a decoder that joins a stream mid-way (as
        // every open does) may skip its first frames, and an ADTS stream joined inside a
        // frame may first take a few false frame starts for frames, which FFmpeg decodes
        // into faint glitches for up to about 1.5 s (the ffmpeg program does the same with
        // such a start). The weather comes at 4 s and later, and is heard later still.
        std::vector<float> audio = readCapture(capturePath(), 0);
        const std::size_t from = std::min(audio.size(), firstSound(audio, 0.01f) + 2 * 44100);
        audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(from));
        const TClockReport heard = checkClock(audio, clockHz, kToneRms);
        EXPECT_TRUE(BASS_StreamFree(h));
        std::printf("[ figure ] %s: %llu reconnects (%llu seamless, %llu fresh), %llu starved "
                    "periods; heard %.1f s silent, %.1f s repeated, %.1f s missing, %d "
                    "discontinuities\n",
                    url.c_str(), static_cast<unsigned long long>(stats.reconnects),
                    static_cast<unsigned long long>(stats.seamlessJoins),
                    static_cast<unsigned long long>(stats.freshJoins),
                    static_cast<unsigned long long>(stats.starvedPeriods), heard.silentSeconds,
                    heard.repeatedSeconds, heard.missingSeconds, heard.discontinuities);
        return heard;
    }
};

std::string seamsText(const TClockReport& r) {
    std::string at;
    for (double s : r.discontinuityAt) {
        at += " " + std::to_string(s);
    }
    return "runs: " + r.runs + "\ndiscontinuities at:" + at;
}

class WeatherCuts : public Weather, public ::testing::WithParamInterface<TMount> {};

// Every connection cut 5 s after it opens: each new one is joined where the old one
// stopped, so the listener hears the source without a repeat, a gap or a click.
TEST_P(WeatherCuts, ACutEveryFewSecondsIsNotHeard) {
    const TMount& mount = GetParam();
    waitForFullBurst(mount);
    const TWeatherProxy proxy(servers().icecastPort(), {"--cut-after", "5"});
    ASSERT_TRUE(proxy.ready());
    engine::TStreamStats stats;
    const TClockReport heard = playFor(mount, proxy.url(mount.name), 26, stats);
    // Every connection but the last was cut and made again. (On a low-rate mount the
    // burst alone holds many seconds, so the reader meets fewer cuts.)
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(stats.reconnects, static_cast<std::uint64_t>(proxy.connections() - 1));
    EXPECT_EQ(stats.seamlessJoins, stats.reconnects);
    EXPECT_EQ(stats.freshJoins, 0u);
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.missingSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.discontinuities, 0) << seamsText(heard);
    EXPECT_LT(heard.silentSeconds, 0.15) << seamsText(heard);
}

INSTANTIATE_TEST_SUITE_P(Formats, WeatherCuts,
                         ::testing::ValuesIn(TTestServers::kClockMounts,
                                             TTestServers::kClockMounts +
                                                 TTestServers::kClockMountCount),
                         [](const auto& info) { return std::string(info.param.format); });

const TMount& clockMp3() {
    return TTestServers::kClockMounts[0];
}

// Jitter, then the connection stalls (sends nothing, never closes): it counts as lost
// while the buffer still plays, and the new one joins without a seam.
TEST_F(Weather, AStalledConnectionIsMadeAgainWhileTheBufferPlays) {
    waitForFullBurst(clockMp3());
    const TWeatherProxy proxy(servers().icecastPort(), {"--jitter-ms", "40", "--stall-at", "7",
                                                        "--stall-for", "30", "--connections", "1"});
    ASSERT_TRUE(proxy.ready());
    engine::TStreamStats stats;
    const TClockReport heard = playFor(clockMp3(), proxy.url(clockMp3().name), 16, stats);
    EXPECT_EQ(stats.reconnects, 1u);
    EXPECT_EQ(stats.seamlessJoins, 1u);
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.missingSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.discontinuities, 0) << seamsText(heard);
}

// The station away for longer than its burst holds: the new connection cannot go on
// where the old one stopped. It starts a fresh decoder and plays on, skipping what was
// lost, and repeats nothing.
TEST_F(Weather, ADropLongerThanTheBurstHealsWithoutARepeat) {
    waitForFullBurst(clockMp3()); // the proxy's times count from its start
    const TWeatherProxy proxy(servers().icecastPort(), {"--down-at", "4", "--down-for", "9"});
    ASSERT_TRUE(proxy.ready());
    engine::TStreamStats stats;
    const TClockReport heard = playFor(clockMp3(), proxy.url(clockMp3().name), 20, stats);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(stats.seamlessJoins, 0u);
    EXPECT_EQ(stats.freshJoins, stats.reconnects);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_GT(heard.missingSeconds, 0.0) << seamsText(heard);
}

// A station that greets every new listener with an intro (Icecast's <intro>: three
// seconds of silence): at a cut the intro is not heard again and nothing of the stream
// repeats. Icecast 2.4 starts a listener at the live edge once its intro is sent, with no
// burst, so the audio between the cut and the intro's end is not to be had from it: the
// join skips the intro and fades over that moment. (With a burst after the intro the join
// is seamless: tests/engine/RejoinTest.cpp.)
TEST_F(Weather, AnIntroIsNotHeardAgainAtACut) {
    const TMount& mount = TTestServers::kIntroMount;
    waitForFullBurst(mount);
    const TWeatherProxy proxy(servers().icecastPort(), {"--cut-after", "10"});
    ASSERT_TRUE(proxy.ready());
    engine::TStreamStats stats;
    const TClockReport heard = playFor(mount, proxy.url(mount.name), 26, stats);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_LE(heard.missingSeconds, 0.5 * static_cast<double>(stats.reconnects))
        << seamsText(heard);
    EXPECT_LT(heard.silentSeconds, 0.15) << seamsText(heard) << "\nthe intro heard again?";
}

// Servers that send the same bytes to every connection (a file served as a stream, a loop
// that starts over for each listener): what they send is heard, again and again, never
// taken for audio heard already and waited past in silence.
TEST_F(Weather, AServerThatStartsOverIsHeardAgain) {
    struct TCase {
        const char* path;
        double seconds; // played
        double heard;   // at least this much sound
    };
    // 5 s of audio, then the connection closes; 3 s of it and then a stall.
    for (const TCase& c : {TCase{"/restart.mp3", 16, 9.0}, TCase{"/restart-stall.mp3", 20, 10.0}}) {
        SCOPED_TRACE(c.path);
        const HSTREAM h = openTimed(servers().faultUrl(c.path)).handle;
        ASSERT_NE(h, 0u);
        const std::uint64_t from = fileSize(capturePath());
        ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
        sleepSeconds(c.seconds);
        engine::TStreamStats stats;
        EXPECT_TRUE(engine::streamStats(h, stats));
        EXPECT_TRUE(BASS_StreamFree(h));
        const std::vector<float> audio = readCapture(capturePath(), from);
        double sound = 0;
        for (std::size_t at = 0; at + kClockWindow <= audio.size(); at += kClockWindow) {
            sound += rms(audio, at, kClockWindow) > kToneRms / 2 ? 0.1 : 0.0;
        }
        std::printf("[ figure ] %s: %.1f s heard in %.0f s, %llu reconnects (%llu fresh)\n", c.path,
                    sound, c.seconds, static_cast<unsigned long long>(stats.reconnects),
                    static_cast<unsigned long long>(stats.freshJoins));
        EXPECT_GE(stats.freshJoins, 1u) << "never started over";
        EXPECT_GT(sound, c.heard);
    }
}

// Recording through the same cuts: the files hold the station's bytes as the decoder got
// them, each title in a file of its own, nothing repeated, nothing missing.
TEST_F(Weather, ARecordingHoldsTheStationWithoutTheSeams) {
    waitForFullBurst(clockMp3());
    const TWeatherProxy proxy(servers().icecastPort(), {"--cut-after", "5"});
    ASSERT_TRUE(proxy.ready());
    char pattern[] = "/tmp/kestrova-record-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/Kestrova";
    ASSERT_TRUE(EngineRecordStart(folder.c_str()));
    EXPECT_EQ(EngineRecordState(), ENGINE_RECORD_ON);
    engine::TStreamStats stats;
    playFor(clockMp3(), proxy.url(clockMp3().name), 16, stats);
    EXPECT_GE(stats.seamlessJoins, 2u);
    EXPECT_EQ(EngineRecordState(), ENGINE_RECORD_ON) << EngineRecordFailure();
    ASSERT_TRUE(EngineRecordStop());
    EXPECT_EQ(EngineRecordState(), ENGINE_RECORD_OFF);
    // The files are finished by the recorder's own thread.
    sleepSeconds(2.0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    // The station's titles change every 5 s: the host's part, then one file per title.
    EXPECT_GE(files.size(), 3u);
    double seconds = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string raw = file + ".raw";
        const std::string cmd =
            "ffmpeg -nostdin -v error -i '" + file + "' -f s16le -ac 2 -ar 44100 -y '" + raw + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "does not decode to its end";
        const std::vector<float> audio = readCapture(raw, 0);
        std::filesystem::remove(raw);
        seconds += static_cast<double>(audio.size()) / 44100.0;
        const TClockReport heard = checkClock(audio, clockMp3().clockHz, kToneRms);
        EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
        EXPECT_EQ(heard.missingSeconds, 0.0) << heard.runs;
        EXPECT_EQ(heard.discontinuities, 0) << seamsText(heard);
    }
    std::printf("[ figure ] recorded %zu files, %.1f s through %llu seamless joins\n", files.size(),
                seconds, static_cast<unsigned long long>(stats.seamlessJoins));
    EXPECT_GT(seconds, 14.0);
    if (std::getenv("KESTROVA_KEEP_TEST_DIR") == nullptr) {
        std::filesystem::remove_all(pattern);
    }
}

// The process stopped for 12 s (longer than the 5.9 s the engine buffers) and continued,
// as after a suspend: the stale buffer is dropped and the station heard live at once.
TEST_F(Weather, AStoppedProcessPlaysTheStationLiveAtOnce) {
    constexpr double kStopSeconds = 12;
    waitForFullBurst(clockMp3());
    const HSTREAM h = openTimed(servers().mountUrl(clockMp3().name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepSeconds(6); // the buffer full

    stopThisProcessFor(kStopSeconds);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint64_t resumedAt = fileSize(capturePath()) / 4; // frames
    sleepSeconds(4);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_GE(stats.staleDrops, 1u);
    EXPECT_GE(stats.reconnects, 1u);

    const TClockReport heard =
        checkClock(readCapture(capturePath(), 0), clockMp3().clockHz, kToneRms);
    EXPECT_TRUE(BASS_StreamFree(h));
    const std::size_t resumedWindow = resumedAt / kClockWindow;
    ASSERT_LT(resumedWindow, heard.seconds.size());
    int last = -1; // the source's second heard last before the stop
    for (std::size_t w = 0; w < resumedWindow; ++w) {
        last = heard.seconds[w] >= 0 ? heard.seconds[w] : last;
    }
    ASSERT_GE(last, 0) << "nothing heard before the stop";
    // After the stop: the old buffer's audio continues the seconds heard before; the
    // station's live audio is about 13 s further on.
    double stale = 0;
    double liveAfter = -1;
    for (std::size_t w = resumedWindow; w < heard.seconds.size() && liveAfter < 0; ++w) {
        const int s = heard.seconds[w];
        if (s < 0) {
            continue;
        }
        const int ahead = (s - last + kClockSteps) % kClockSteps;
        if (ahead <= 2) {
            stale += 0.1;
        } else {
            liveAfter = static_cast<double>(w - resumedWindow) * 0.1;
        }
    }
    std::printf("[ figure ] stopped %.0f s: %.1f s of the old buffer heard, live %.1f s after the "
                "continue\n",
                kStopSeconds, stale, liveAfter);
    EXPECT_LE(stale, 0.5) << heard.runs;
    EXPECT_GE(liveAfter, 0.0) << "not live: " << heard.runs;
    EXPECT_LE(liveAfter, 1.5) << heard.runs;
}

} // namespace
} // namespace kestrova::enginetest

// ---------------------------------------------------------------------------------------
// HLS: the fault server's clock stream in 1 s segments, a segment's tone telling which one
// it is, and the server away for a while (playlist and segments answering 503, longer
// than the reader's retries) so that the HLS reader is lost and made anew.
namespace kestrova::enginetest {
namespace {

class WeatherHls : public Weather {
protected:
    static constexpr TMount kClockHls{"/hls/outage", "hls", 0, 600};

    // The clock stream in `segments` (live: MPEG-TS, adts, mp3) whose server is away from
    // `after` s after the first request for `away` s, then lists for `held` s more only
    // what it listed before; its playlist lists the newest `window` segments.
    static std::string outageUrl(double after, double away, int window,
                                 const std::string& segments = "live", double held = 0) {
        std::string key = TTestServers::uniqueKey();
        key.erase(0, key.find('=') + 1);
        return TTestServers::get().faultUrl(
            "/hls/outage/" + key + "/" + std::to_string(after) + "/" + std::to_string(away) + "+" +
            std::to_string(held) + "/" + std::to_string(window) + "/" + segments + ".m3u8");
    }
};

class WeatherHlsSegments : public WeatherHls, public ::testing::WithParamInterface<const char*> {};

// Away for 4 s while the playlist lists 30 s (6 KiB with each segment's token, more than
// the first look at an answer reads): the new reader goes on with the segment after the
// last one heard, so nothing is heard twice and nothing is skipped.
TEST_P(WeatherHlsSegments, ALostReaderGoesOnWithTheNextSegment) {
    engine::TStreamStats stats;
    const TClockReport heard = playFor(kClockHls, outageUrl(6, 4, 30, GetParam()), 20, stats);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(stats.freshJoins, stats.reconnects);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.missingSeconds, 0.0) << seamsText(heard);
}

// MPEG-TS, whose demuxer holds a packet until it is whole, everywhere; the raw segments
// (ADTS, and MP3 read in blocks that run across segments) with the table of formats, in
// the normal tree only.
const auto kSegmentsName = [](const auto& info) { return std::string(info.param); };
INSTANTIATE_TEST_SUITE_P(MpegTs, WeatherHlsSegments, ::testing::Values("live"), kSegmentsName);
INSTANTIATE_TEST_SUITE_P(Formats, WeatherHlsSegments, ::testing::Values("adts", "mp3"),
                         kSegmentsName);

// Back after 2 s, but for 4 s more its playlist lists no segment newer than the one heard
// last: the new reader has to start with that one, whose audio it drops, and goes on with
// the next one once it is listed.
TEST_F(WeatherHls, AServerBackBeforeItsNextSegmentRepeatsNothing) {
    engine::TStreamStats stats;
    const TClockReport heard = playFor(kClockHls, outageUrl(6, 2, 30, "live", 4), 20, stats);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_EQ(heard.missingSeconds, 0.0) << seamsText(heard);
}

// Away for longer than the playlist's window: what was lost is gone, the new reader
// starts at the live edge, and nothing is heard twice.
TEST_F(WeatherHls, ALossPastThePlaylistsWindowGoesLive) {
    engine::TStreamStats stats;
    const TClockReport heard = playFor(kClockHls, outageUrl(6, 9, 4), 28, stats);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_EQ(stats.freshJoins, stats.reconnects);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
    EXPECT_GT(heard.missingSeconds, 0.0) << seamsText(heard);
}

} // namespace
} // namespace kestrova::enginetest

// ---- What the desktop says of the network (EngineNetworkChanged)

namespace kestrova::enginetest {
namespace {

// The network counts as there again after the test, for the tests after it.
struct TNetworkBackAfter {
    ~TNetworkBackAfter() { EngineNetworkChanged(1); }
};

// The station away for 25 s while the desktop says there is no network, then back, and the
// desktop says so: the reconnect limit (3 s here) stood still meanwhile, and the word brings
// the next attempt at once instead of at the end of an 8 s wait.
TEST_F(Weather, TheStationIsHeardAtOnceWhenTheDesktopSaysTheNetworkIsBack) {
    using std::chrono::milliseconds;
    waitForFullBurst(clockMp3());
    engine::TTimeLimits limits;
    limits.reconnectLimit = milliseconds(3000);
    const TTimeLimitsWhile shortLimit(limits);
    const TNetworkBackAfter restore;
    const TWeatherProxy proxy(servers().icecastPort(), {"--down-at", "4", "--down-for", "25"});
    ASSERT_TRUE(proxy.ready());
    const auto proxyStart = std::chrono::steady_clock::now(); // its times count from about here
    const auto at = [&](double seconds) {
        std::this_thread::sleep_until(proxyStart + milliseconds(static_cast<int>(seconds * 1000)));
    };
    const HSTREAM h = openTimed(proxy.url(clockMp3().name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    at(4.5);
    EXPECT_TRUE(EngineNetworkChanged(0));
    at(28.5); // the audio ran out about 20 s ago
    EXPECT_NE(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED) << "gave up while the network was down";
    at(29.3);
    const std::uint64_t backAt = fileSize(capturePath()) / 4; // frames
    EXPECT_TRUE(EngineNetworkChanged(1));
    sleepSeconds(4);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    const TClockReport heard =
        checkClock(readCapture(capturePath(), 0), clockMp3().clockHz, kToneRms);
    EXPECT_TRUE(BASS_StreamFree(h));
    const double after = secondsUntilHeard(heard, backAt);
    std::printf("[ figure ] the station away 25 s, the network said to be back: heard %.1f s "
                "after; %llu reconnects\n",
                after, static_cast<unsigned long long>(stats.reconnects));
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_GE(after, 0.0) << "never heard again: " << heard.runs;
    // About 1.4 s: the connect, and the new answer's burst read until it is over (the
    // station is back from afar: the join is a fresh one). Without the word, 6 s more.
    EXPECT_LE(after, 2.0) << heard.runs;
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << seamsText(heard);
}

// A station that refuses (its server closes every new connection at once) is asked every
// second for ten seconds after the loss and then after waits of 2, 4 and 8 s: nothing that
// the attempts which nothing answers may do (every second for as long as it lasts) reaches
// a server that answers.
TEST_F(Weather, AStationThatRefusesIsNotAskedEverySecondForLong) {
    waitForFullBurst(clockMp3());
    const TWeatherProxy proxy(servers().icecastPort(), {"--down-at", "4", "--down-for", "18"});
    ASSERT_TRUE(proxy.ready());
    const auto proxyStart = std::chrono::steady_clock::now();
    const HSTREAM h = openTimed(proxy.url(clockMp3().name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    std::this_thread::sleep_until(proxyStart + std::chrono::milliseconds(21500));
    // The first connection, then attempts at about 4, 5, ... 14 (the loss and the ten
    // seconds after it), 16 and 20 s; every second would make 18.
    const int attempts = proxy.connections() - 1;
    std::printf("[ figure ] a station refusing for 18 s: asked %d times\n", attempts);
    EXPECT_GE(attempts, 11);
    EXPECT_LE(attempts, 14);
    EXPECT_TRUE(BASS_StreamFree(h));
}

} // namespace
} // namespace kestrova::enginetest
