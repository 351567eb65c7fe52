// Rejoining an HLS live stream by its media sequence.
//
// FFmpeg's HLS reader, made anew after a loss, starts near the live edge (three segments
// from the end), which repeats segments already heard or skips some. Every segment of a
// media playlist has a number (#EXT-X-MEDIA-SEQUENCE counts the first), the reader's
// nested opens name each segment it fetches, and its live_start_index option chooses the
// segment it starts with. So the segment whose audio went into the ring last is known, and
// a new reader can be told to go on with the one after it while the playlist still lists
// it.
//
// The reader tells no packet's segment. A packet is taken to be of the segment opened last
// before it was read: the reader fetches segments one after another (no fetch ahead), and
// all of a segment's bytes are in the demuxer before the next one is opened, so at most the
// last few packets of a segment (an MP3 demuxer's block that runs into the next) count to
// the next one. That matters only for a loss right after a fetch that succeeded but
// brought no audio: the segment then counts as heard and is skipped.
//
// Pure functions and a small state of one stream; the stream's reader calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// What a media playlist says of its segments.
struct THlsPlaylist {
    std::int64_t firstSequence = 0;    // #EXT-X-MEDIA-SEQUENCE (0 when absent)
    std::vector<std::string> segments; // absolute addresses, in order
    std::vector<std::string> others;   // keys and initialisation sections (absolute)
    bool ended = false;                // #EXT-X-ENDLIST: not live
};

// `uri` as an absolute address, relative to `base` (a playlist's address): an address of
// its own stays, "/x" takes base's scheme and host, anything else replaces base's last
// path element (its query dropped). "" when `base` has no scheme and host.
std::string resolveHlsUri(std::string_view base, std::string_view uri);

// The media playlist `text` at address `base`; nullopt unless it starts with #EXTM3U. Only
// the addresses after an #EXTINF count as segments, as FFmpeg's reader counts them.
std::optional<THlsPlaylist> parseHlsPlaylist(std::string_view text, std::string_view base);

// The sequence number of the segment FFmpeg's reader starts `p` with at live_start_index
// `index` (< 0 from the end, >= 0 from the start, held to the list); a playlist that has
// ended starts at its first segment.
std::int64_t hlsFirstSegment(const THlsPlaylist& p, int index);

// Where a new reader of `p` goes on after segment `lastHeard`.
struct THlsResume {
    int startIndex = 0; // live_start_index
    // Segments up to this one are heard already: their packets are dropped. Set when the
    // last one heard is the newest the playlist lists (the reader cannot start past it).
    std::optional<std::int64_t> dropUpTo;
};
// Nullopt when `p` no longer (or not yet) lists the segment after `lastHeard`, or has
// ended: the new reader starts at the live edge.
std::optional<THlsResume> hlsResume(const THlsPlaylist& p, std::int64_t lastHeard);

// One stream's segments: which the reader reads and which was heard last, across readers.
class THlsTrack {
public:
    // A new reader of the media playlist at `url` whose first answer is `text` (its start,
    // all of it when `complete`), from `base` (where a redirect led, else `url`). Returns the
    // live_start_index to give it, or nullopt for FFmpeg's own (the live edge: nothing heard yet,
    // or nothing left to go on with). An incomplete or unreadable playlist leaves the reader's
    // segments unknown.
    std::optional<int> begin(const std::string& url, std::string_view base, std::string_view text,
                             bool complete);
    // The reader has gone (a new decoder opens): its packets are of no known segment.
    void endReader();
    // Whether the reader's nested open of `url` fetches a segment (not the playlist again,
    // a key or an initialisation section), or its playlist again.
    bool isSegment(std::string_view url) const;
    bool isPlaylist(std::string_view url) const { return !FUrl.empty() && url == FUrl; }
    // The reader reloaded its playlist: `text` (all of it when `complete`) from `base`.
    void playlistLoaded(std::string_view base, std::string_view text, bool complete);
    // The reader tried to open segment `url`: a failure counts too (the reader goes on with
    // the next one). Its number is the one after the segment before, unless the newest
    // playlist names it otherwise (the reader skips segments that expired while it was
    // behind).
    void segmentOpened(std::string_view url, bool ok);
    // The packet read last is of a segment heard already: drop it.
    bool dropsPacket() const;
    // The audio of the packet read last went into the ring.
    void heard();
    // What is buffered is stale: the next reader starts live.
    void forget();

    // The segment read now and the one heard last; nullopt when not known.
    std::optional<std::int64_t> current() const { return FCurrent; }
    std::optional<std::int64_t> lastHeard() const { return FLastHeard; }

private:
    // --- the reader now
    std::string FUrl;       // its playlist's address; "" when its segments are not known
    THlsPlaylist FPlaylist; // its newest
    std::int64_t FNext = 0; // the sequence number of its next segment
    std::optional<std::int64_t> FCurrent; // the segment it opened last
    std::optional<std::int64_t> FDropUpTo;
    // --- across readers
    std::string FHeardUrl; // the playlist the last heard segment is of
    std::optional<std::int64_t> FLastHeard;
};

} // namespace kestrova::engine
