// What goes wrong with real servers: addresses that must fail, servers that never answer,
// send garbage or loop, and streams that end, stall or stop while they play.
#include "tests/engine/AudioCheck.h"
#include "tests/engine/EngineTest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kestrova::enginetest {
namespace {

class NoSoundFaults : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }
};

struct TFailCase {
    const char* label;
    std::string (*url)();
    double minSeconds;
    double maxSeconds;
};

std::string fault(const char* path) {
    return TTestServers::get().faultUrl(path);
}

const TFailCase kFailCases[] = {
    {"empty", [] { return std::string(); }, 0, 0.2},
    {"local_file", [] { return std::string("file:///etc/passwd"); }, 0, 0.2},
    {"ftp", [] { return std::string("ftp://127.0.0.1/x.mp3"); }, 0, 0.2},
    {"pipe", [] { return std::string("pipe:0"); }, 0, 0.2},
    {"concat", [] { return "concat:" + fault("/plain.mp3") + "|" + fault("/plain.mp3"); }, 0, 0.2},
    {"scheme_only", [] { return std::string("http://"); }, 0, 2},
    {"scheme_in_text", [] { return "see " + fault("/plain.mp3"); }, 0, 0.2},
    {"refused", [] { return std::string("http://127.0.0.1:1/x.mp3"); }, 0, 2},
    {"not_found", [] { return fault("/missing.mp3"); }, 0, 2},
    {"redirect_loop", [] { return fault("/loop.mp3"); }, 0, 3},
    {"untrusted_certificate", [] { return TTestServers::get().faultTlsUrl("/plain.mp3"); }, 0, 3},
    // The read time-out (10 s) ends a server that accepts and never answers ...
    {"never_answers", [] { return fault("/silent.mp3"); }, 8, 13},
    // ... and the open deadline one that answers with endless noise.
    {"garbage", [] { return fault("/garbage.mp3"); }, 0, 14},
    // ... or with noise after a valid start that the prober accepts.
    {"junk_after_valid_start", [] { return fault("/junk.mp3"); }, 0, 14},
};

class OpenFails : public NoSoundFaults, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(OpenFails, ReturnsNoHandleWithinItsTimeLimit) {
    const TFailCase& c = GetParam();
    const TOpen open = openTimed(c.url());
    EXPECT_EQ(open.handle, 0u);
    EXPECT_GE(open.seconds, c.minSeconds);
    EXPECT_LE(open.seconds, c.maxSeconds);
    engine::TEngineStats stats;
    ASSERT_TRUE(engine::engineStats(stats));
    EXPECT_EQ(stats.streams, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenFails, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct TPlayCase {
    const char* label;
    const char* path;
    bool upperCaseScheme; // "HTTP://...": schemes are case-insensitive
    const char* title;    // expected station title, UTF-8
};

class OddServersPlay : public TEngineTest, public ::testing::WithParamInterface<TPlayCase> {};

// A redirect, and an old-style server whose status line reads "ICY 200 OK" and whose
// metadata blocks (with a Latin-1 title) sit inside the MP3 data every 8192 bytes.
TEST_P(OddServersPlay, PlayTheToneWithoutMetadataInTheAudio) {
    const TPlayCase& c = GetParam();
    std::string url = fault(c.path);
    if (c.upperCaseScheme) {
        url.replace(0, 4, "HTTP");
    }
    const TOpen open = openTimed(url);
    ASSERT_NE(open.handle, 0u);
    const std::uint64_t captureStart = fileSize(capturePath());
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    sleepSeconds(2.0);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(open.handle, stats));
    EXPECT_EQ(stats.title, c.title);
    EXPECT_EQ(stats.decodeErrors, 0u);
    BASS_StreamFree(open.handle);

    const auto samples = readCapture(capturePath(), captureStart);
    const std::size_t start = firstSound(samples, 0.02f);
    ASSERT_LT(start + 44100, samples.size());
    const std::vector<float> steady(samples.begin() + start + 2205,
                                    samples.begin() + start + 44100 + 22050);
    const TToneReport r = checkTone(steady, servers().faultBin(), kToneRms);
    EXPECT_EQ(r.onBin, r.windows);
    EXPECT_EQ(r.quiet, 0);
    EXPECT_LT(r.worstImpurity, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Faults, OddServersPlay,
                         ::testing::Values(TPlayCase{"redirect", "/redirect.mp3", false, ""},
                                           TPlayCase{"upper_case_scheme", "/plain.mp3", true, ""},
                                           TPlayCase{"icy_status_line", "/icy.mp3", false,
                                                     "Caf\xc3\xa9 del Mar"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Every operation on a handle the engine no longer knows fails without effect.
void expectReleased(HSTREAM h) {
    EXPECT_EQ(BASS_ChannelIsActive(h), 0u);
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CURRENT), BASS_ERROR_DWORD);
    EXPECT_LT(BASS_ChannelBytes2Seconds(h, 352800), 0.0f);
    EXPECT_EQ(BASS_ChannelGetPosition(h), ~QWORD{0});
    float fft[512];
    std::fill(std::begin(fft), std::end(fft), 7.0f);
    EXPECT_EQ(BASS_ChannelGetData(h, fft, BASS_DATA_FFT512), BASS_ERROR_DWORD);
    EXPECT_TRUE(std::all_of(std::begin(fft), std::end(fft), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(BASS_StreamPlay(h, -1, 0));
    EXPECT_FALSE(BASS_StreamFree(h));
}

// A server that closes after a few seconds, one that stops sending while the connection
// stays open, and the first again without auto-release: all three play out their buffer
// and end; the auto-release ones vanish, the other waits for BASS_StreamFree.
TEST_F(NoSoundFaults, EndedStreamsPlayOutThenReleaseThemselves) {
    const HSTREAM dropped = openTimed(fault("/drop.mp3")).handle;
    const HSTREAM stalled = openTimed(fault("/stall.mp3")).handle;
    const HSTREAM kept = openTimed(fault("/drop.mp3"), BASS_STREAM_META).handle;
    ASSERT_NE(dropped, 0u);
    ASSERT_NE(stalled, 0u);
    ASSERT_NE(kept, 0u);
    for (HSTREAM h : {dropped, stalled, kept}) {
        ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    }
    const auto t0 = std::chrono::steady_clock::now();
    bool sawStalled = false;
    // 4 s of burst + 2 s of real time, played from the moment of the open.
    ASSERT_TRUE(waitFor(
        [&] {
            sawStalled = sawStalled || BASS_ChannelIsActive(stalled) == BASS_ACTIVE_STALLED;
            return BASS_ChannelIsActive(dropped) == 0;
        },
        std::chrono::seconds(15)));
    const double droppedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(droppedAfter, 4.0); // not before its buffered audio was heard
    expectReleased(dropped);
    // The same audio, from a connection made a moment later: it ends within moments.
    EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(kept) == 0; }, std::chrono::seconds(3)));
    EXPECT_NE(BASS_StreamGetFilePosition(kept, BASS_FILEPOS_CURRENT), BASS_ERROR_DWORD);

    // The stalled one starves (still "active") until the read time-out ends it.
    ASSERT_TRUE(waitFor(
        [&] {
            sawStalled = sawStalled || BASS_ChannelIsActive(stalled) == BASS_ACTIVE_STALLED;
            return BASS_ChannelIsActive(stalled) == 0;
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(sawStalled);
    expectReleased(stalled);
    EXPECT_TRUE(BASS_StreamFree(kept));
    expectReleased(kept);
    engine::TEngineStats stats;
    ASSERT_TRUE(waitFor([&] { return engine::engineStats(stats) && stats.streams == 0; },
                        std::chrono::seconds(2)));
}

// Icecast itself: the mount's source goes away while we listen, then comes back.
TEST_F(NoSoundFaults, StreamEndsWhenTheSourceStopsAndPlaysAgainOnceItIsBack) {
    const std::string url = servers().mountUrl("/stop.mp3");
    const HSTREAM h = openTimed(url).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    ASSERT_TRUE(servers().sourceControl("stop-source", "/stop.mp3"));
    EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(h) == 0; }, std::chrono::seconds(20)));
    expectReleased(h);
    EXPECT_EQ(openTimed(url).handle, 0u); // no mount, Icecast answers 404
    ASSERT_TRUE(servers().sourceControl("start-source", "/stop.mp3"));
    const HSTREAM again = openTimed(url).handle;
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, h);
    ASSERT_TRUE(BASS_StreamPlay(again, -1, 0));
    EXPECT_NE(BASS_ChannelIsActive(again), 0u);
}

} // namespace
} // namespace kestrova::enginetest
