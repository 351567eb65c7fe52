// Telling playlists from audio, reading their entries, resolving relative addresses.
#include "engine/Playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

// The rows set content, declared type and the prober's verdict against one another. A [playlist]
// header counts after a byte order mark and in either letter case, and the HLS tags decide between
// a master and a media list. Without a playlist type, one line that is no address makes the whole
// text media.
TEST(ClassifyAnswer, TellsPlaylistsFromAudioByContentThenType) {
    using K = TAnswerKind;
    // The explicit length keeps the NUL bytes; built from the pointer alone, the string would stop
    // after four bytes.
    const std::string mp3Frames("\xFF\xFB\x90\x64\x00\x00\x00\x00\x00\x00", 10);
    struct TCase {
        std::string head;
        const char* type;
        // True where the prober took the bytes for audio.
        bool recognised;
        K expected;
    };
    const TCase cases[] = {
        {"[playlist]\nFile1=http://a/b\n", "text/plain", false, K::akPls},
        {"\xEF\xBB\xBF\r\n[Playlist]\r\nFile1=x\r\n", "", false, K::akPls},
        {"File1=http://a/\n", "audio/x-scpls", false, K::akPls},
        {"#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/b\n", "audio/x-mpegurl", false, K::akM3u},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\ns1.ts\n", "audio/x-mpegurl", false,
         K::akHlsMedia},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/a.m3u8\n", "", false, K::akHlsMaster},
        // Bare lines: relative ones only with a playlist type, absolute ones by content.
        {"stream.mp3\n", "audio/mpegurl; charset=utf-8", false, K::akM3u},
        {"stream.mp3\n", "text/plain", false, K::akMedia},
        {"# comment\nhttp://a/b\nHTTPS://c/d\n", "text/plain", false, K::akM3u},
        {"http://a/b\nnot an address\n", "text/plain", false, K::akMedia},
        // Audio stays audio, whatever the server calls it.
        {mp3Frames, "audio/x-scpls", true, K::akMedia},
        {mp3Frames, "audio/x-mpegurl", true, K::akMedia},
        // A list is a list, even where the prober guessed audio from a name in .mp3.
        {"http://a/b.mp3\n", "audio/mpeg", true, K::akM3u},
        {"", "audio/x-mpegurl", false, K::akMedia},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(classifyAnswer(c.head, c.type, c.recognised), c.expected)
            << "[" << c.head << "] " << c.type;
    }
}

// Whole lists are compared, so a wrong order, a repeated entry or one that should have been
// skipped fails the case.
TEST(PlaylistEntries, ReadsEachFormatInOrderKeepingOnlyNetworkAddresses) {
    using K = TAnswerKind;
    // Relative entries replace radio.pls, so high.mp3 lands under /lists/, while /root.aac
    // replaces the whole path.
    const std::string base = "http://host:8000/lists/radio.pls";
    struct TCase {
        const char* body;
        K kind;
        std::vector<std::string> expected;
    };
    // PLS entries follow their number, not their line: File2 is written first but comes second.
    // FileX has no number and is skipped, as is the ftp address. In the M3U case the second
    // high.mp3 resolves to an address already listed and is dropped. In the master list 192000
    // goes before 64000, then sd at 800000 before hd at 2000000. A video codec alone marks sd as
    // video, and a RESOLUTION alone marks hd.
    const TCase cases[] = {
        {"[playlist]\r\nNumberOfEntries=3\r\nFile2=http://b/2\r\nTitle2=B\r\nfile1 = "
         "http://a/1\r\nFile3=ftp://c/3\r\nFileX=http://d/\r\nVersion=2\r\n",
         K::akPls,
         {"http://a/1", "http://b/2"}},
        {"#EXTM3U\n#EXTINF:-1,One\nhigh.mp3\n\n#EXTINF:-1,Two\n/root.aac\nfile:///etc/passwd\n"
         "high.mp3\n",
         K::akM3u,
         {"http://host:8000/lists/high.mp3", "http://host:8000/root.aac"}},
        // Audio-only variants by bandwidth, highest first; video ones last, cheapest first.
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nhd.m3u8\n"
         "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2\",BANDWIDTH=192000\nhigh.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401e,mp4a.40.2\"\nsd.m3u8\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"x.m3u8\"\n",
         K::akHlsMaster,
         {"http://host:8000/lists/high.m3u8", "http://host:8000/lists/low.m3u8",
          "http://host:8000/lists/sd.m3u8", "http://host:8000/lists/hd.m3u8"}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(playlistEntries(c.body, c.kind, base), c.expected) << c.body;
    }
    // A list of thousands is cut to the first kMaxPlaylistEntries.
    std::string many;
    // The addresses all differ, so dropping duplicates cannot shorten the list and only the limit
    // decides its size.
    for (int i = 0; i < 1000; ++i) {
        many += "http://a/" + std::to_string(i) + "\n";
    }
    const auto entries = playlistEntries(many, K::akM3u, base);
    // Stops the test on a wrong size, since front() needs a list that is not empty.
    ASSERT_EQ(entries.size(), kMaxPlaylistEntries);
    EXPECT_EQ(entries.front(), "http://a/0");
}

// An empty result means that the reference gives no usable address.
TEST(ResolveReference, FollowsRfc3986ForHttpAndRefusesOtherSchemes) {
    // Folders and a query in the base show which parts survive: d.mp3 replaces c.pls and drops
    // x=1, while ?y=2 keeps the path and replaces only the query.
    const std::string base = "http://h:1/a/b/c.pls?x=1";
    // Climbing past the root stops there, so four ".." from /a/b/ still give /d.mp3. The scheme is
    // lowered but the host keeps its letter case, and a fragment is cut off. Outer spaces are
    // trimmed and an inner one becomes %20, whereas a tab or line break refuses the whole
    // reference.
    const std::pair<const char*, const char*> cases[] = {
        {"d.mp3", "http://h:1/a/b/d.mp3"},
        {"./d.mp3", "http://h:1/a/b/d.mp3"},
        {"../d.mp3", "http://h:1/a/d.mp3"},
        {"../../../../d.mp3", "http://h:1/d.mp3"},
        {"/d/./e/../f.mp3?q=1", "http://h:1/d/f.mp3?q=1"},
        {"?y=2", "http://h:1/a/b/c.pls?y=2"},
        {"//other:2/s", "http://other:2/s"},
        {"  HTTPS://Other/s#frag ", "https://Other/s"},
        {"http://other", "http://other/"},
        {"http://other?q", "http://other/?q"},
        {"sub/", "http://h:1/a/b/sub/"},
        {"..", "http://h:1/a/"},
        {"file:///etc/passwd", ""},
        {"pipe:0", ""},
        {"concat:http://a|http://b", ""},
        {"http:///nohost", ""},
        // Nothing of the list's making gets into the request line.
        {"http://h/a\r\nX-Injected: 1", ""},
        {"a\tb.mp3", ""},
        {"my station.mp3", "http://h:1/a/b/my%20station.mp3"},
        {"", ""},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(resolveReference(base, reference), expected) << reference;
    }
    // The base's scheme counts too: d.mp3 is accepted above, but against a file base it gives
    // nothing.
    EXPECT_EQ(resolveReference("file:///tmp/x.m3u", "d.mp3"), "");
}

} // namespace
} // namespace kestrova::engine
