// What goes wrong with real servers: addresses that must fail, servers that never answer,
// send garbage or loop, and streams that end, stall or stop while they play.
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kestrova::enginetest {
namespace {

class NoSoundFaults : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }
};

// Limits that a fault waiting one of them out meets within moments.
constexpr engine::TTimeLimits kShortOpen{.openDeadline = std::chrono::milliseconds(500)};
constexpr engine::TTimeLimits kShortRead{.readTimeout = std::chrono::milliseconds(300)};
// Leaves a silent server to the open deadline.
constexpr engine::TTimeLimits kLongRead{.readTimeout = std::chrono::seconds(60)};
// Gives up reconnecting soon after the audio ran out.
constexpr engine::TTimeLimits kShortReconnect{.reconnectLimit = std::chrono::milliseconds(1500)};

// A key of its own for each address that the fault server serves only once; for other
// paths it tells two requests apart in the server's log (which other programs share).
std::string once(const char* path, const char* then = nullptr) {
    std::string url = TTestServers::get().faultUrl(path) + "?k=" + TTestServers::uniqueKey();
    if (then) {
        url += std::string("&then=") + then;
    }
    return url;
}

struct TFailCase {
    const char* label;
    std::string (*url)();
    double minSeconds;
    double maxSeconds;
    engine::TTimeLimits limits = {}; // the player's unless shortened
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
    // The read time-out ends a server that accepts and never answers (the player's own
    // limits: TheRealLimitsEndASilentServer) ...
    {"never_answers", [] { return fault("/silent.mp3"); }, 0.2, 1.5, kShortRead},
    // ... and the open deadline one that answers with endless noise (the decoder's errors
    // may end it first) ...
    {"garbage", [] { return fault("/garbage.mp3"); }, 0, 1.5, kShortOpen},
    // ... or with noise after a valid start that the prober accepts.
    {"junk_after_valid_start", [] { return fault("/junk.mp3"); }, 0, 1.5, kShortOpen},
};

class OpenFails : public NoSoundFaults, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(OpenFails, ReturnsNoHandleWithinItsTimeLimit) {
    const TFailCase& c = GetParam();
    const TTimeLimitsWhile limits(c.limits);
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

// The player's own limits against a server that accepts and never answers: the read
// time-out ends the open after 10 s, before the open deadline; with the read time-out out of
// the way, the open deadline after 12 s. Both opens run at once.
TEST_F(NoSoundFaults, TheRealLimitsEndASilentServer) {
    const std::string byReadTimeout = once("/silent.mp3");
    const std::string byDeadline = once("/silent.mp3");
    auto asked = [&](const std::string& url) {
        return waitFor([&] { return !servers().faultRequests(url).empty(); },
                       std::chrono::seconds(5));
    };
    TPendingOpen first(byReadTimeout);
    ASSERT_TRUE(asked(byReadTimeout)); // its limits were taken when it began
    std::optional<TPendingOpen> second;
    {
        const TTimeLimitsWhile limits(kLongRead);
        second.emplace(byDeadline);
        ASSERT_TRUE(asked(byDeadline));
    }
    ASSERT_TRUE(first.wait(std::chrono::seconds(20)));
    ASSERT_TRUE(second->wait(std::chrono::seconds(20)));
    std::printf("[ figure ] a silent server: the read time-out ended its open after %.2f s, the "
                "open deadline after %.2f s\n",
                first.seconds(), second->seconds());
    EXPECT_EQ(first.handle(), 0u);
    EXPECT_EQ(second->handle(), 0u);
    EXPECT_GT(first.seconds(), 9.5);
    EXPECT_LT(first.seconds(), 11.5);
    EXPECT_GT(second->seconds(), 11.5);
    EXPECT_LT(second->seconds(), 13.5);
}

// Starts the peak RSS (VmHWM) afresh from the present RSS.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// For its lifetime the program may map at most `headroomKiB` more than it has now. A
// stream that asked for gigabytes would otherwise take them from the machine, which
// other programs share, before the test could say anything.
class TAddressSpaceCap {
public:
    explicit TAddressSpaceCap(long headroomKiB) {
        const long mappedKiB = statusKiB("VmSize:");
        if (getrlimit(RLIMIT_AS, &FSaved) != 0 || mappedKiB < 0) {
            return;
        }
        rlimit cap = FSaved;
        cap.rlim_cur = static_cast<rlim_t>(mappedKiB + headroomKiB) * 1024;
        FCapped = cap.rlim_cur < FSaved.rlim_cur && setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~TAddressSpaceCap() {
        if (FCapped) {
            setrlimit(RLIMIT_AS, &FSaved);
        }
    }

private:
    rlimit FSaved{};
    bool FCapped = false;
};

struct TEdgeCase {
    const char* label;
    const char* path;
    double maxSeconds; // the open returns by then, with a handle or without
};

// Formats at and past the edges of what stations send: a 1 Hz WAV, one packet of which
// resamples to 1.4 billion frames; low rates whose packets resample to more frames than
// a stream's ring holds; blocks of 64 KiB; 16 channels. Each open ends by its deadline, a
// stream that opens plays, and none costs the program much memory.
const TEdgeCase kEdgeCases[] = {
    {"absurd_wav", "/absurd.wav", 3},
    {"low_rate_wav", "/low.wav", 14},
    {"low_rate_l16", "/low.l16", 14},
    {"huge_block_wav", "/huge-block.wav", 14},
    {"many_channels_wav", "/many-channels.wav", 14},
};

class EdgeFormats : public NoSoundFaults, public ::testing::WithParamInterface<TEdgeCase> {};

TEST_P(EdgeFormats, OpenEndsInTimeAndCostsLittleMemory) {
    const TEdgeCase& c = GetParam();
    const TAddressSpaceCap cap(2L << 20);
    resetPeakRss();
    const long peak0 = statusKiB("VmHWM:");
    const TOpen open = openBounded(fault(c.path), std::chrono::seconds(20));
    EXPECT_LE(open.seconds, c.maxSeconds);
    if (open.handle != 0) {
        ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
        sleepSeconds(1.0);
        // Zero only for a stream that is there and has played nothing.
        EXPECT_NE(BASS_ChannelGetPosition(open.handle), 0u) << "opened, but plays nothing";
    }
    const long grown = statusKiB("VmHWM:") - peak0;
    std::printf("[ figure ] %s: %s after %.2f s, peak RSS %+ld KiB\n", c.path,
                open.handle ? "opened" : "failed", open.seconds, grown);
    EXPECT_LT(grown, 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Faults, EdgeFormats, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct TPlayCase {
    const char* label;
    const char* path;
    bool upperCaseScheme; // "HTTP://...": schemes are case-insensitive
    const char* title;    // expected station title, UTF-8
};

class OddServersPlay : public TEngineTest, public ::testing::WithParamInterface<TPlayCase> {};

// A redirect, an old-style server whose status line reads "ICY 200 OK" and whose
// metadata blocks (with a Latin-1 title) sit inside the MP3 data every 8192 bytes, and
// Ogg streams whose comments name the artist beside the title.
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
                                                     "Caf\xc3\xa9 del Mar"},
                                           // Ogg comments with an artist: "Artist - Title".
                                           TPlayCase{"vorbis_artist", "/artist-title.ogg", false,
                                                     "Interop - LS Title 1"},
                                           TPlayCase{"opus_artist", "/artist-title.opus", false,
                                                     "S\xc3\xb8ren Kvartet - Bl\xc3\xa5"
                                                     "b\xc3\xa6r"},
                                           // The edges of what stations send still play.
                                           TPlayCase{"flac_96k", "/tone96k.flac", false, ""},
                                           TPlayCase{"aac_5_1", "/surround.aac", false, ""}),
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
    // The server serves each address once, then answers 404: the reconnects fail until
    // the short limit has passed. The stalled connection ends at a read time-out shorter
    // than the burst.
    const TTimeLimitsWhile limits(
        {.readTimeout = std::chrono::seconds(2), .reconnectLimit = kShortReconnect.reconnectLimit});
    const HSTREAM dropped = openTimed(once("/drop.mp3")).handle;
    const HSTREAM stalled = openTimed(once("/stall.mp3")).handle;
    const HSTREAM kept = openTimed(once("/drop.mp3"), BASS_STREAM_META).handle;
    ASSERT_NE(dropped, 0u);
    ASSERT_NE(stalled, 0u);
    ASSERT_NE(kept, 0u);
    for (HSTREAM h : {dropped, stalled, kept}) {
        ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    bool sawStalled = false;
    double stalledAfter = 0;
    auto watchStalled = [&] {
        const DWORD active = BASS_ChannelIsActive(stalled);
        sawStalled = sawStalled || active == BASS_ACTIVE_STALLED;
        if (active == 0 && stalledAfter == 0) {
            stalledAfter = elapsed();
        }
        return active == 0;
    };
    // 4 s of burst + 2 s of real time, played from the moment of the open.
    ASSERT_TRUE(waitFor(
        [&] {
            watchStalled();
            return BASS_ChannelIsActive(dropped) == 0;
        },
        std::chrono::seconds(15)));
    const double droppedAfter = elapsed();
    EXPECT_GT(droppedAfter, 4.0); // not before its buffered audio was heard
    expectReleased(dropped);
    // The same audio, from a connection made a moment later: it ends within moments.
    EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(kept) == 0; }, std::chrono::seconds(3)));
    EXPECT_NE(BASS_StreamGetFilePosition(kept, BASS_FILEPOS_CURRENT), BASS_ERROR_DWORD);

    // The stalled one starves (still "active") once its 4 s of audio have played, until
    // the reconnects have failed for the limit: the read time-out ended its connection
    // while the audio still played, so it ends at about 5.5 s.
    ASSERT_TRUE(waitFor(watchStalled, std::chrono::seconds(20)));
    EXPECT_TRUE(sawStalled);
    std::printf("[ figure ] the stalled stream ended after %.2f s\n", stalledAfter);
    EXPECT_GT(stalledAfter, 4.0);
    EXPECT_LT(stalledAfter, 8.0) << "the read time-out did not end the stalled connection";
    expectReleased(stalled);
    EXPECT_TRUE(BASS_StreamFree(kept));
    expectReleased(kept);
    engine::TEngineStats stats;
    ASSERT_TRUE(waitFor([&] { return engine::engineStats(stats) && stats.streams == 0; },
                        std::chrono::seconds(2)));
}

// Nobody asks after an ended auto-release stream: the janitor, told of the end, lets it
// go once its buffer has played, and the device rests after it.
TEST_F(NoSoundFaults, AnEndedStreamNobodyAsksAfterGoesAndTheDeviceRests) {
    const TTimeLimitsWhile limits(kShortReconnect);
    const HSTREAM h = openTimed(once("/drop.mp3")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    engine::TEngineStats stats;
    // 4 s of burst and 2 s of real time, then the reconnects fail for 1.5 s.
    EXPECT_TRUE(waitFor([&] { return engine::engineStats(stats) && stats.streams == 0; },
                        std::chrono::seconds(15)));
    EXPECT_TRUE(waitFor([&] { return engine::engineStats(stats) && !stats.deviceOpen; },
                        std::chrono::seconds(5)));
    expectReleased(h);
}

// A station whose metadata blocks bring thousands of new keys a second, from 2 s into
// its real-time part (FFmpeg searches its ICY dictionary through for each new key): the
// stream ends, or plays on in real time, and either way the program's CPU stays low.
TEST_F(NoSoundFaults, MetadataFloodEndsTheStreamOrPlaysOnCheaply) {
    const TOpen open = openBounded(fault("/flood.mp3"), std::chrono::seconds(20));
    ASSERT_NE(open.handle, 0u);
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    const QWORD played0 = BASS_ChannelGetPosition(open.handle);
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    bool ended = false;
    QWORD played = played0;
    while (!ended && elapsed() < 10.0) {
        sleepSeconds(0.1);
        ended = BASS_ChannelIsActive(open.handle) == 0;
        if (!ended) {
            played = BASS_ChannelGetPosition(open.handle);
        }
    }
    const double wall = elapsed();
    const double cpu = cpuSeconds() - cpu0;
    const double playedSeconds = (played - played0) * kSecondsPerByte;
    std::printf("[ figure ] metadata flood: %s after %.1f s, %.1f s played, %.2f CPU-s\n",
                ended ? "ended" : "playing", wall, playedSeconds, cpu);
    EXPECT_LT(cpu, 0.5 * wall) << "CPU-s in " << wall << " s";
    if (!ended) {
        EXPECT_GT(playedSeconds, 0.9 * wall) << "not in real time";
    }
}

// Icecast itself: the mount's source goes away while we listen, then comes back.
TEST_F(NoSoundFaults, StreamEndsWhenTheSourceStopsAndPlaysAgainOnceItIsBack) {
    const TTimeLimitsWhile limits(kShortReconnect);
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

// A source that goes away for 3 s and comes back: the playing stream, never told, connects
// again by itself (Icecast answers 404 while the mount is gone) and plays the new audio.
TEST_F(NoSoundFaults, StreamHealsWhenTheSourceComesBack) {
    const HSTREAM h = openTimed(servers().mountUrl("/heal.mp3")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    ASSERT_TRUE(servers().sourceControl("stop-source", "/heal.mp3"));
    engine::TStreamStats stats;
    ASSERT_TRUE(waitFor([&] { return engine::streamStats(h, stats) && stats.reconnecting; },
                        std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STALLED; },
                        std::chrono::seconds(20)));
    const QWORD stillAt = BASS_ChannelGetPosition(h);
    sleepSeconds(3.0);
    EXPECT_EQ(BASS_ChannelGetPosition(h), stillAt) << "the play time runs on in the gap";
    ASSERT_TRUE(servers().sourceControl("start-source", "/heal.mp3"));
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; },
                        std::chrono::seconds(10)));
    std::printf("[ figure ] source back to audio: %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_EQ(stats.reconnects, 1u);
    EXPECT_FALSE(stats.ended);
    EXPECT_GT(BASS_ChannelGetPosition(h), stillAt);
    EXPECT_TRUE(BASS_StreamFree(h));
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Icecast itself goes away (killed, as by a crash: every connection closes at once) and
// comes back on the same port. Two streams of one mount: the one opened with a short limit
// ends once its audio has been gone for that limit; the other, with the player's limit,
// plays again by itself once the server is back.
TEST_F(NoSoundFaults, StreamsLiveThroughAServerRestartOrEndPastTheirLimit) {
    constexpr double kLimit = 1.5;
    // Its own server: the shared one stays up for the suites beside this one.
    const TOwnIcecast icecast({TTestServers::kMounts[0]});
    ASSERT_TRUE(icecast.ready());
    const std::string url = icecast.mountUrl(TTestServers::kMounts[0].name);
    HSTREAM shortLived = 0;
    {
        const TTimeLimitsWhile limits(kShortReconnect);
        shortLived = openTimed(url).handle;
    }
    const HSTREAM h = openTimed(url).handle;
    ASSERT_NE(shortLived, 0u);
    ASSERT_NE(h, 0u);
    for (HSTREAM s : {shortLived, h}) {
        ASSERT_TRUE(BASS_StreamPlay(s, -1, 0));
    }

    ASSERT_TRUE(icecast.serverControl("stop-server"));
    engine::TStreamStats stats;
    ASSERT_TRUE(waitFor([&] { return engine::streamStats(h, stats) && stats.reconnecting; },
                        std::chrono::seconds(5)));
    // Icecast's burst plays on for a few seconds; then both run dry.
    double shortDryAt = 0;
    double dryAt = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const double now = steadySeconds();
            if (shortDryAt == 0 && BASS_ChannelIsActive(shortLived) != BASS_ACTIVE_PLAYING) {
                shortDryAt = now;
            }
            if (dryAt == 0 && BASS_ChannelIsActive(h) != BASS_ACTIVE_PLAYING) {
                dryAt = now;
            }
            return shortDryAt != 0 && dryAt != 0;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    const QWORD stillAt = BASS_ChannelGetPosition(h);

    // Down past the short limit: that stream ends, and is released (auto-release).
    EXPECT_TRUE(
        waitFor([&] { return BASS_ChannelIsActive(shortLived) == 0; }, std::chrono::seconds(10)));
    const double gaveUpAfter = steadySeconds() - shortDryAt;
    std::printf("[ figure ] server down: a %.1f s limit ended its stream %.2f s after its audio "
                "ran out\n",
                kLimit, gaveUpAfter);
    EXPECT_GT(gaveUpAfter, kLimit - 0.5) << "ended before the limit had passed";
    EXPECT_LT(gaveUpAfter, kLimit + 1.5);
    expectReleased(shortLived);

    // The other is 3 s into its gap, still waiting, its play time standing.
    sleepSeconds(std::max(0.0, dryAt + 3.0 - steadySeconds()));
    EXPECT_EQ(BASS_ChannelGetPosition(h), stillAt) << "the play time runs on in the gap";
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_TRUE(stats.reconnecting);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);

    // The restart takes a few seconds (Icecast, then every mount's source): the stream is
    // watched meanwhile, since it may find its mount before the others are up.
    const double restartAt = steadySeconds();
    double upAt = 0;
    auto started = std::async(std::launch::async, [&] {
        const bool ok = icecast.serverControl("start-server");
        upAt = steadySeconds();
        return ok;
    });
    double playingAt = 0;
    waitFor(
        [&] {
            if (playingAt == 0 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING) {
                playingAt = steadySeconds();
            }
            return playingAt != 0 &&
                   started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(60));
    const bool up = started.get();
    ASSERT_TRUE(up) << "Icecast did not come back";
    ASSERT_NE(playingAt, 0) << "still " << BASS_ChannelIsActive(h) << " " << steadySeconds() - upAt
                            << " s after the server was back";
    std::printf("[ figure ] server back to audio: %.2f s after the restart began (every mount "
                "played after %.2f s)\n",
                playingAt - restartAt, upAt - restartAt);
    sleepSeconds(0.5);
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_FALSE(stats.reconnecting);
    EXPECT_FALSE(stats.ended);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_GT(BASS_ChannelGetPosition(h), stillAt);
    EXPECT_TRUE(BASS_StreamFree(h));
}

// BASS_Free while a stream waits between two reconnect attempts: the wait gives way.
void expectPromptFree(const char* when) {
    const TWatchdog watchdog(std::string("BASS_Free ") + when, std::chrono::seconds(30));
    const auto t0 = std::chrono::steady_clock::now();
    const BOOL freed = BASS_Free();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ figure ] BASS_Free %s: %.1f ms\n", when, ms);
    EXPECT_TRUE(freed);
    EXPECT_LT(ms, 100.0) << when;
}

// The server serves the address once (2 s of audio after the burst), then answers 404.
TEST_F(NoSoundFaults, FreeDuringAReconnectWaitReturnsAtOnce) {
    const std::string url = once("/drop.mp3");
    const HSTREAM h = openTimed(url).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    // The serve, the attempt at the loss and the one a second later: then into the next wait.
    ASSERT_TRUE(waitFor([&] { return servers().faultRequests(url).size() >= 3; },
                        std::chrono::seconds(10)));
    sleepSeconds(0.4);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    ASSERT_TRUE(stats.reconnecting);
    expectPromptFree("in a 1 s wait between reconnects, the buffer still playing");
}

// A station that stays away: the stream asks again at once, then about every second (the
// rest of the schedule is ReconnectSchedule's unit test). Seen for 5 s, past the end of its
// buffered audio (4 s at the loss); then BASS_Free ends the wait.
TEST_F(NoSoundFaults, ReconnectsAtOnceThenEverySecond) {
    const std::string url = once("/drop.mp3");
    const HSTREAM h = openTimed(url).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const std::vector<double> expected{0, 1, 2, 3, 4, 5};
    std::vector<TTestServers::TFaultRequest> requests; // the serve, then the attempts
    waitFor(
        [&] {
            requests = servers().faultRequests(url);
            return requests.size() > expected.size();
        },
        std::chrono::seconds(15));
    ASSERT_GE(requests.size(), 2u) << "no reconnect";
    ASSERT_GT(requests[0].end, 0.0);
    std::vector<double> attempts;
    std::string times;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        attempts.push_back(requests[i].begin - requests[1].begin);
        char one[16];
        std::snprintf(one, sizeof one, " %.2f", attempts.back());
        times += one;
    }
    const double firstAfter = requests[1].begin - requests[0].end;
    std::printf("[ figure ] reconnect attempts at:%s s (the first %.3f s after the loss)\n",
                times.c_str(), firstAfter);
    EXPECT_LT(firstAfter, 0.5) << "the first attempt waited";
    EXPECT_EQ(attempts.size(), expected.size());
    for (std::size_t i = 0; i < std::min(attempts.size(), expected.size()); ++i) {
        EXPECT_NEAR(attempts[i], expected[i], 0.5) << "attempt " << i;
    }

    // Into the next wait: the buffer dry, the stream still waiting.
    sleepSeconds(0.4);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_TRUE(stats.reconnecting);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STALLED);
    expectPromptFree("in a 1 s wait between reconnects, the buffer dry");
}

// 401, 403 and 410 say the stream is gone for good: no reconnect waits for the limit.
TEST_F(NoSoundFaults, FinalAnswersEndTheStreamWithoutRetrying) {
    const char* const codes[] = {"403", "410"};
    std::vector<HSTREAM> streams;
    for (const char* code : codes) {
        streams.push_back(openTimed(once("/drop.mp3", code)).handle);
        ASSERT_NE(streams.back(), 0u) << code;
        ASSERT_TRUE(BASS_StreamPlay(streams.back(), -1, 0));
    }
    // 4 s of burst and 2 s of real time; the 60 s limit would hold them far longer.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(streams[i]) == 0; },
                            std::chrono::seconds(12)))
            << codes[i];
    }
}

} // namespace
} // namespace kestrova::enginetest
