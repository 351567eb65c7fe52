// Station addresses that are playlists: .pls, .m3u and plain lists whose first entries
// may be dead or relative, and HLS live streams (media playlists of MPEG-TS, ADTS or MP3
// segments, and a master playlist of variants), all made and served on loopback.
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kestrova::enginetest {
namespace {

std::string fault(const std::string& path) {
    return TTestServers::get().faultUrl(path);
}

// Percent-encodes an address for a query.
std::string encoded(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The fault server's playlist at `path` (under /pl/) of `type` listing `entries`.
std::string playlist(const std::string& path, const char* type,
                     std::initializer_list<std::string> entries, const char* contentType = "") {
    std::string url = fault("/pl/" + path) + "?t=" + type;
    for (const std::string& e : entries) {
        url += "&e=" + encoded(e);
    }
    if (*contentType) {
        url += std::string("&ct=") + encoded(contentType);
    }
    return url;
}

// How many requests the fault server has had for addresses under `path`.
int faultRequests(const std::string& path) {
    return static_cast<int>(TTestServers::get().faultRequests(fault(path), true).size());
}

struct TListCase {
    const char* label;
    std::string (*url)();
    int bin; // of the tone that must be heard
};

const TListCase kListCases[] = {
    // A dead first entry (nothing listens on port 1), then an Icecast mount.
    {"pls_first_entry_dead",
     [] {
         return playlist(
             "radio.pls", "pls",
             {"http://127.0.0.1:1/dead.mp3", TTestServers::get().mountUrl("/sine.mp3")});
     },
     5},
    // The playlist Icecast makes itself for each mount.
    {"icecast_m3u", [] { return TTestServers::get().mountUrl("/sine.aac") + ".m3u"; }, 9},
    // Entries relative to the playlist's own address.
    {"m3u_relative_entries",
     [] {
         return playlist("a/b/radio.m3u", "m3u", {"../../../missing.mp3", "../../../plain.mp3"});
     },
     12},
    // No #EXTM3U line: a list of addresses, known by its type ...
    {"bare_list_by_type",
     [] { return playlist("a/radio", "txt", {"../../plain.mp3"}, "audio/mpegurl"); }, 12},
    // ... or, served as text/plain, by its lines of absolute addresses.
    {"bare_list_by_content", [] { return playlist("radio.txt", "txt", {fault("/plain.mp3")}); },
     12},
    {"hls_mpegts", [] { return fault("/hls/ts/live.m3u8"); }, 12},
    {"hls_adts", [] { return fault("/hls/aac/live.m3u8"); }, 12},
    {"hls_mp3", [] { return fault("/hls/mp3/live.m3u8"); }, 12},
    // Every segment fails once (503): asked for again at once, it plays without a gap.
    {"hls_segments_fail_once", [] { return fault("/hls/flaky/live.m3u8"); }, 12},
    // The highest audio variant that works (the 256k one answers 404), not the low one
    // (a tone on bin 20) nor the video one.
    {"hls_master", [] { return fault("/hls/master.m3u8"); }, 12},
    // A playlist that leads to an HLS master.
    {"m3u_to_hls_master", [] { return playlist("radio.m3u", "m3u", {"../hls/master.m3u8"}); }, 12},
};

class StationLists : public TEngineTest, public ::testing::WithParamInterface<TListCase> {};

TEST_P(StationLists, PlayTheFirstEntryThatWorks) {
    const TListCase& c = GetParam();
    const TOpen open = openTimed(c.url());
    ASSERT_NE(open.handle, 0u);
    std::printf("[ figure ] %s open to ready: %.3f s\n", c.label, open.seconds);
    const std::uint64_t captureStart = fileSize(capturePath());
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    sleepSeconds(2.5);
    EXPECT_EQ(BASS_ChannelIsActive(open.handle), BASS_ACTIVE_PLAYING);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(open.handle, stats));
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_GT(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CURRENT), 0u);
    BASS_StreamFree(open.handle);

    const auto samples = readCapture(capturePath(), captureStart);
    const std::size_t start = firstSound(samples, 0.02f);
    ASSERT_LT(start + 66150, samples.size()) << "nothing was played";
    const std::vector<float> steady(samples.begin() + start + 4410,
                                    samples.begin() + start + 66150);
    const TToneReport r = checkTone(steady, c.bin, kToneRms);
    EXPECT_EQ(r.onBin, r.windows);
    EXPECT_EQ(r.quiet, 0) << "gaps in the played audio";
    EXPECT_LT(r.worstImpurity, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Playlists, StationLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.label); });

class NoSoundLists : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }
};

// Only the variant that plays is fetched: the others cost the listener nothing.
TEST_F(NoSoundLists, MasterPlaylistFetchesOneVariant) {
    const int lowBefore = faultRequests("/hls/low/");
    const HSTREAM h = openTimed(fault("/hls/master.m3u8")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepSeconds(3.0);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_GE(faultRequests("/hls/ts/"), 3); // the playlist, reloaded, and segments
    EXPECT_EQ(faultRequests("/hls/low/"), lowBefore);
    EXPECT_TRUE(BASS_StreamFree(h));
}

// Addresses that must not play: nothing local through an HLS playlist, no playlist whose
// entries are all dead or not http(s).
TEST_F(NoSoundLists, ListsThatLeadNowhereFail) {
    const std::string cases[] = {
        fault("/hls/local.m3u8"),
        playlist("dead.pls", "pls", {"http://127.0.0.1:1/a.mp3", fault("/missing.mp3")}),
        playlist("local.m3u", "m3u", {"file:///etc/passwd", "ftp://127.0.0.1/x.mp3"}),
    };
    // FFmpeg's HLS reader, refused its segment, waits for the playlist to bring another
    // until the open deadline; a local file it may read would play well within this one.
    const TTimeLimitsWhile limits({.openDeadline = std::chrono::seconds(2)});
    for (const std::string& url : cases) {
        const TOpen open = openBounded(url, std::chrono::seconds(15));
        EXPECT_EQ(open.handle, 0u) << url;
        std::printf("[ figure ] failed in %.2f s: %s\n", open.seconds, url.c_str());
    }
}

// A playlist's station drops for good: the stream moves on to the next entry by itself,
// also when the playlist's own server no longer answers.
TEST_F(NoSoundLists, HealingMovesOnToTheNextEntry) {
    const std::string key = TTestServers::uniqueKey();
    const std::string k = "?k=heal" + key;
    // Both the playlist and the first entry are served once; then they answer 404.
    const std::string url =
        playlist("heal.pls", "pls", {fault("/drop.mp3" + k), fault("/plain.mp3")}) + "&k=heal" +
        key;
    const HSTREAM h = openTimed(url).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    engine::TStreamStats stats;
    // 4 s of burst and 2 s of real time, then the first entry is gone.
    ASSERT_TRUE(waitFor([&] { return engine::streamStats(h, stats) && stats.reconnects == 1; },
                        std::chrono::seconds(15)));
    sleepSeconds(2.0);
    ASSERT_TRUE(engine::streamStats(h, stats));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_FALSE(stats.reconnecting);
    // The connection was made again while the buffer still played: another entry, so a
    // fresh decoder whose audio fades in.
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_EQ(stats.freshJoins, 1u);
    EXPECT_EQ(stats.seamlessJoins, 0u);
    EXPECT_TRUE(BASS_StreamFree(h));
}

} // namespace
} // namespace kestrova::enginetest
