// Station addresses that answer with a playlist instead of audio: .pls and .m3u lists of
// streams, plain lists of URLs, and HLS playlists (a master listing variants, or a media
// playlist of segments). Plain text rules, no FFmpeg: the stream decides from the first
// bytes of the answer and reads the list itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

enum class TAnswerKind : unsigned char {
    akMedia,     // audio (or nothing we know): for the demuxer
    akPls,       // [playlist] with FileN= entries
    akM3u,       // a list of stream addresses, with or without #EXTM3U
    akHlsMaster, // #EXT-X-STREAM-INF variants
    akHlsMedia,  // an HLS media playlist: for FFmpeg's HLS demuxer
};

// A playlist is read whole; a longer answer is not one.
constexpr std::size_t kMaxPlaylistBytes = 64 * 1024;
// Entries taken from one playlist; the rest are ignored.
constexpr std::size_t kMaxPlaylistEntries = 64;

// What an answer is, from its first bytes (at least the first 2 KiB, or all of it), its
// Content-Type and whether FFmpeg's prober took them for audio.
TAnswerKind classifyAnswer(std::string_view head, std::string_view contentType,
                           bool formatRecognised);

// The stream addresses of a playlist of `kind` (not akMedia/akHlsMedia), in the order to
// try them, resolved against `base` (the address the list came from): only http and
// https, at most kMaxPlaylistEntries. An HLS master lists its audio-only variants by
// bandwidth, highest first, then the others, lowest first.
std::vector<std::string> playlistEntries(std::string_view body, TAnswerKind kind,
                                         std::string_view base);

// `reference` (absolute, or relative as in RFC 3986) resolved against the http(s) address
// `base`; "" unless the result is an http:// or https:// address with a host. The scheme
// comes out in lower case.
std::string resolveReference(std::string_view base, std::string_view reference);

} // namespace kestrova::engine
