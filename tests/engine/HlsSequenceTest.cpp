#include "engine/HlsSequence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

constexpr const char* kBase = "http://radio.example/live/hls/index.m3u8?token=1";

TEST(HlsSequence, ResolvesSegmentAddressesAsTheReaderDoes) {
    struct TCase {
        const char* uri;
        const char* want;
    } cases[] = {
        {"seg7.ts", "http://radio.example/live/hls/seg7.ts"},
        {"a/seg7.ts?x=1", "http://radio.example/live/hls/a/seg7.ts?x=1"},
        {"../aac/seg7.aac", "http://radio.example/live/aac/seg7.aac"},
        {"./seg7.ts", "http://radio.example/live/hls/seg7.ts"},
        {"/other/seg7.ts", "http://radio.example/other/seg7.ts"},
        {"//cdn.example/seg7.ts", "http://cdn.example/seg7.ts"},
        {"https://cdn.example/x/seg7.ts", "https://cdn.example/x/seg7.ts"},
        {"seg.ts?next=../a", "http://radio.example/live/hls/seg.ts?next=../a"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(resolveHlsUri(kBase, c.uri), c.want) << c.uri;
    }
    EXPECT_EQ(resolveHlsUri("http://radio.example", "seg7.ts"), "http://radio.example/seg7.ts");
    EXPECT_EQ(resolveHlsUri("index.m3u8", "seg7.ts"), "");
}

TEST(HlsSequence, ReadsTheSequenceAndTheSegmentsOfAMediaPlaylist) {
    const std::optional<THlsPlaylist> p =
        parseHlsPlaylist("\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:2\r\n"
                         "#EXT-X-MEDIA-SEQUENCE:4711\r\n"
                         "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n"
                         "#EXTINF:1.000000,\r\nseg4711.ts\r\n"
                         "# a comment, then an address without #EXTINF: no segment\r\nstray.ts\r\n"
                         "#EXT-X-PROGRAM-DATE-TIME:2027-01-04T06:00:00Z\r\n"
                         "#EXTINF:1.000000,\r\n\r\n  seg4712.ts  \r\n",
                         kBase);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->firstSequence, 4711);
    EXPECT_EQ(p->segments, (std::vector<std::string>{"http://radio.example/live/hls/seg4711.ts",
                                                     "http://radio.example/live/hls/seg4712.ts"}));
    EXPECT_EQ(p->others, std::vector<std::string>{"http://radio.example/live/hls/key.bin"});
    EXPECT_FALSE(p->ended);

    const std::optional<THlsPlaylist> vod =
        parseHlsPlaylist("#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n", kBase);
    ASSERT_TRUE(vod);
    EXPECT_EQ(vod->firstSequence, 0);
    EXPECT_TRUE(vod->ended);
    EXPECT_FALSE(parseHlsPlaylist("[playlist]\nFile1=http://a/\n", kBase));
}

// A live playlist of segments 100..104.
THlsPlaylist live(std::int64_t first = 100, int count = 5) {
    THlsPlaylist p;
    p.firstSequence = first;
    for (int i = 0; i < count; ++i) {
        p.segments.push_back("http://radio.example/live/hls/seg" + std::to_string(first + i) +
                             ".ts");
    }
    return p;
}

TEST(HlsSequence, TheReaderStartsWhereItsStartIndexSays) {
    struct TCase {
        int index;
        std::int64_t want;
    } cases[] = {{-3, 102}, {-1, 104}, {-9, 100}, {0, 100}, {3, 103}, {4, 104}, {7, 104}};
    for (const TCase& c : cases) {
        EXPECT_EQ(hlsFirstSegment(live(), c.index), c.want) << c.index;
    }
    EXPECT_EQ(hlsFirstSegment(live(100, 0), -3), 100);
    THlsPlaylist vod = live();
    vod.ended = true;
    EXPECT_EQ(hlsFirstSegment(vod, -3), 100);
}

TEST(HlsSequence, ANewReaderGoesOnAfterTheLastSegmentHeardWhileTheListHoldsIt) {
    struct TCase {
        std::int64_t lastHeard;
        std::optional<int> index; // nullopt: the live edge
        std::optional<std::int64_t> dropUpTo;
    } cases[] = {
        {99, 0, std::nullopt},   // the next one is the oldest listed
        {101, 2, std::nullopt},  // in the middle
        {103, 4, std::nullopt},  // the next one is the newest listed
        {104, 4, 104},           // the newest is heard: start there and drop it
        {98, std::nullopt, {}},  // the next one expired: a gap at the live edge
        {105, std::nullopt, {}}, // ahead of the list (another server, a restart)
        {-1, std::nullopt, {}},
    };
    for (const TCase& c : cases) {
        const std::optional<THlsResume> r = hlsResume(live(), c.lastHeard);
        ASSERT_EQ(r.has_value(), c.index.has_value()) << c.lastHeard;
        if (r) {
            EXPECT_EQ(r->startIndex, *c.index) << c.lastHeard;
            EXPECT_EQ(r->dropUpTo, c.dropUpTo) << c.lastHeard;
            // What FFmpeg's reader then opens first.
            const std::int64_t first = hlsFirstSegment(live(), r->startIndex);
            EXPECT_EQ(first, c.dropUpTo ? c.lastHeard : c.lastHeard + 1) << c.lastHeard;
        }
    }
    EXPECT_FALSE(hlsResume(live(100, 0), 99));
    THlsPlaylist vod = live();
    vod.ended = true;
    EXPECT_FALSE(hlsResume(vod, 101));
}

std::string playlistText(std::int64_t first, int count) {
    std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int i = 0; i < count; ++i) {
        text += "#EXTINF:1.0,\nseg" + std::to_string(first + i) + ".ts\n";
    }
    return text;
}

std::string segment(std::int64_t n) {
    return "http://radio.example/live/hls/seg" + std::to_string(n) + ".ts";
}

constexpr const char* kPlaylist = "http://radio.example/live/hls/index.m3u8?token=1";

// The reader's opens as FFmpeg makes them: the segments one after another, with failures
// and segments past the first playlist, then a loss and a new reader.
TEST(HlsSequence, TracksTheSegmentHeardLastAcrossReaders) {
    THlsTrack track;
    EXPECT_EQ(track.begin(kPlaylist, kPlaylist, playlistText(100, 5), true), std::nullopt);
    EXPECT_FALSE(track.isSegment(kPlaylist)); // a reload
    EXPECT_TRUE(track.isSegment(segment(102)));
    track.heard(); // nothing opened yet: nothing heard
    EXPECT_EQ(track.lastHeard(), std::nullopt);
    track.segmentOpened(segment(102), true);
    track.heard();
    track.segmentOpened(segment(103), true);
    track.segmentOpened(segment(104), false); // given up: the reader goes on with 105
    EXPECT_EQ(track.current(), 103);
    track.heard();
    track.segmentOpened("http://radio.example/live/hls/seg105.ts", true); // after a reload
    track.segmentOpened("http://radio.example/live/hls/seg106.ts", true);
    track.heard();
    EXPECT_EQ(track.lastHeard(), 106);
    EXPECT_FALSE(track.dropsPacket());

    // Lost; the new playlist lists 103..110: the reader starts with 107.
    EXPECT_EQ(track.begin(kPlaylist, kPlaylist, playlistText(103, 8), true), 4);
    EXPECT_EQ(track.lastHeard(), 106); // until the new reader's audio is heard
    track.segmentOpened(segment(107), true);
    EXPECT_FALSE(track.dropsPacket());
    track.heard();
    EXPECT_EQ(track.lastHeard(), 107);

    // Lost again, back before a new segment: it starts with 107 again and drops it.
    EXPECT_EQ(track.begin(kPlaylist, kPlaylist, playlistText(103, 5), true), 4);
    track.segmentOpened(segment(107), true);
    EXPECT_TRUE(track.dropsPacket());
    track.segmentOpened(segment(108), true);
    EXPECT_FALSE(track.dropsPacket());
    track.heard();

    // Another address (another entry of the station's playlist): the live edge.
    const std::string other = "http://other.example/index.m3u8";
    EXPECT_EQ(track.begin(other, other, playlistText(105, 8), true), std::nullopt);
    // A playlist not all in the first answer: its segments are not known.
    EXPECT_EQ(track.begin(kPlaylist, kPlaylist, playlistText(103, 8).substr(0, 60), false),
              std::nullopt);
    EXPECT_FALSE(track.isSegment(segment(110)));
    track.segmentOpened(segment(110), true);
    track.heard();
    EXPECT_EQ(track.lastHeard(), 108);

    // Stale audio dropped: the next reader starts live.
    track.forget();
    EXPECT_EQ(track.begin(kPlaylist, kPlaylist, playlistText(103, 8), true), std::nullopt);
}

// Opens that the newest playlist names otherwise than the count (the reader skipped
// segments that expired while it was behind) follow the playlist.
TEST(HlsSequence, AnOpenNamedInThePlaylistCorrectsTheCount) {
    THlsTrack track;
    track.begin(kPlaylist, kPlaylist, playlistText(100, 8), true); // starts with 105
    track.segmentOpened(segment(107), true);
    track.heard();
    EXPECT_EQ(track.lastHeard(), 107);
    track.segmentOpened(segment(200), true); // not listed: counted on
    track.heard();
    EXPECT_EQ(track.lastHeard(), 108);
    EXPECT_TRUE(track.isPlaylist(kPlaylist));
    track.playlistLoaded(kPlaylist, playlistText(120, 5), true);
    track.segmentOpened(segment(121), true);
    track.heard();
    EXPECT_EQ(track.lastHeard(), 121);
    track.playlistLoaded(kPlaylist, playlistText(130, 5).substr(0, 70), false); // cut short
    track.segmentOpened(segment(131), true);
    track.heard();
    EXPECT_EQ(track.lastHeard(), 122);
}

} // namespace
} // namespace kestrova::engine
