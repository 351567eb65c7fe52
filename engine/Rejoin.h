// Joining a station again after its connection dropped, without a seam.
//
// Icecast starts every connection with a burst of what it sent last (64 KiB by default),
// most of it audio the listener already has. Found in that burst, the last bytes received
// before the drop tell exactly where the new connection continues the old one: the decoder
// is then fed the byte after them and hears one unbroken stream, with nothing repeated and
// nothing missing. Where no such place can be found for sure, the new connection starts a
// fresh decoder past everything that may have been heard already, and the join fades.
//
// Pure functions over byte buffers; the stream's reader calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// How a format cuts its bytes: MP3 frames, ADTS (AAC) frames, Ogg pages.
enum class TFraming : std::uint8_t { fmMp3, fmAdts, fmOgg };

// The framing of a demuxer's format ("mp3", "aac", "ogg"), or nullopt for one that is not
// joined seamlessly.
std::optional<TFraming> framingOf(std::string_view demuxerName);

using TBytes = std::span<const std::uint8_t>;

// Bytes of the frame or page that starts at `at`, or 0 when none starts there (or the
// header is not all there yet).
std::size_t frameLength(TFraming framing, TBytes bytes, std::size_t at);
// Where the first run of three whole frames in a row starts at or after `from`, or npos
// (a single matching header is too easily found in the middle of audio data).
std::size_t firstFrameRun(TFraming framing, TBytes bytes, std::size_t from);
// Where the last whole frame of `bytes` ends (the frame after it is cut off by the end of
// the bytes), or npos when no run of frames is found.
std::size_t lastFrameEnd(TFraming framing, TBytes bytes);
// Past the header pages an Ogg stream starts with (granule position 0); 0 when the bytes
// do not begin with a page; npos when those pages are not all there yet.
std::size_t oggHeadersEnd(TBytes bytes);

// What to do with the answer of a new connection to the same station.
struct TJoin {
    enum class TKind : std::uint8_t {
        jkUndecided, // more of the answer is needed
        jkSeamless,  // the same decoder goes on with answer[from...]
        jkFresh,     // a fresh decoder for answer[0, keep) + answer[from...]: the join fades
    };
    TKind kind = TKind::jkUndecided;
    std::size_t from = 0;
    std::size_t keep = 0; // Ogg's header pages, which a fresh decoder needs
};

// Where the new connection's answer (from its first byte) goes on from what was received
// before (the last bytes of the old connection, as fed to the decoder: `received.tail`).
// `complete`: no more of the answer is to be waited for (its burst is over, or the answer
// ended). A burst never repeats what was received: where the place is ambiguous (silence,
// a steady tone: identical frames), the fresh start lies past the last place it could be.
//
// A server that begins every connection with the same bytes is told apart from a burst by
// the stream's start: an answer that goes on matching that start as far as it goes is the
// content begun again (a file served as a stream, a loop that starts over for each
// listener), played from its start; one whose common beginning is followed by other bytes
// begins with an intro, which is skipped, and the rest is joined as a burst. And joins
// that found nothing new for longer than a burst holds give way: the answer is played as
// it comes, from its first byte, rather than waiting for bytes that may never come.
struct TReceived {
    TBytes tail;             // the last bytes fed to the decoder
    TBytes start = {};       // the first ones (the stream's first answer)
    std::size_t unheard = 0; // bytes of answers skipped since the decoder last got new ones
};
// Skipped bytes after which the next answer is played as it comes: twice what Icecast's
// burst holds by default.
inline constexpr std::size_t kUnheardLimit = 128 * 1024;
// `ended`: the answer will bring no more (the connection ended, or it sends nothing):
// only then is an answer that is all the stream's start taken for the start again rather
// than an intro whose stream is still to come.
TJoin findJoin(TFraming framing, const TReceived& received, TBytes answer, bool complete,
               bool ended = false);

// The last bytes fed to the decoder, as many as a server's burst may hold, and the first
// ones of its first answer since it was cleared. Reader only.
class TByteTail {
public:
    static constexpr std::size_t kKeepBytes = 128 * 1024;
    // Of the start: as much as a new answer is read for a join, and room for an intro of
    // several seconds.
    static constexpr std::size_t kStartBytes = 256 * 1024;

    void append(const std::uint8_t* data, std::size_t size);
    void clear() {
        FBytes.clear();
        FStart.clear();
        FStartKept = false;
    }
    // The start is the first answer's: what later answers bring (a server that begins
    // each one alike) does not become part of it.
    void keepStart() { FStartKept = true; }
    TBytes bytes() const { return {FBytes.data(), FBytes.size()}; }
    TBytes start() const { return {FStart.data(), FStart.size()}; }

private:
    std::vector<std::uint8_t> FBytes; // between kKeepBytes and twice that, once that full
    std::vector<std::uint8_t> FStart; // up to kStartBytes
    bool FStartKept = false;
};

} // namespace kestrova::engine
