#include "engine/Rejoin.h"

#include <algorithm>
#include <functional>

namespace kestrova::engine {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The stretch of received bytes looked for in the answer: about 2.5 MP3 frames at
// 128 kbps to begin with, doubled while it is found more than once, up to this much.
constexpr std::size_t kFirstStretch = 1024;
constexpr std::size_t kLastStretch = 32 * 1024;
// Frames in a row that make a run: one header can occur by chance in audio data, three
// chained ones practically not.
constexpr int kRunFrames = 3;
// The shortest overlap of a new answer's first bytes with the last ones received that
// counts: shorter ones happen by chance (and would repeat under 2 ms of audio).
constexpr std::size_t kMinOverlap = 64;
// The shortest common beginning of a new answer and the stream's first bytes that counts
// as the same start (an intro, or the content begun again): a few frames, far more than
// the headers that alike frames share.
constexpr std::size_t kMinCommonStart = 1024;

std::size_t mp3Length(const std::uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int layer = 4 - ((p[1] >> 1) & 3);
    const int rateIndex = p[2] >> 4;
    const int hzIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 4 || rateIndex == 0 || rateIndex == 15 || hzIndex == 3) {
        return 0; // reserved values, or a free-format stream, whose frames have no length
    }
    static constexpr int kHz[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static constexpr int kKbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // 2, II/III
    };
    const int mpeg1 = version == 3;
    const int hz = kHz[version == 3 ? 0 : version == 2 ? 1 : 2][hzIndex];
    const int bitsPerSecond = 1000 * kKbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][rateIndex];
    const int padding = (p[2] >> 1) & 1;
    if (layer == 1) {
        return static_cast<std::size_t>((12 * bitsPerSecond / hz + padding) * 4);
    }
    const int perFrame = (layer == 3 && !mpeg1) ? 72 : 144;
    return static_cast<std::size_t>(perFrame * bitsPerSecond / hz + padding);
}

std::size_t adtsLength(const std::uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0xF) > 12) {
        return 0;
    }
    const std::size_t length = (static_cast<std::size_t>(p[3] & 3) << 11) |
                               (static_cast<std::size_t>(p[4]) << 3) | (p[5] >> 5);
    return length >= 7 ? length : 0;
}

std::size_t headerBytes(TFraming framing) {
    switch (framing) {
    case TFraming::fmMp3:
        return 4;
    case TFraming::fmAdts:
        return 7;
    case TFraming::fmOgg:
        return 27;
    }
    return 27;
}

// Headers of one stream keep these bits from frame to frame (version, layer, rate).
bool sameStream(TFraming framing, const std::uint8_t* a, const std::uint8_t* b) {
    switch (framing) {
    case TFraming::fmMp3:
        return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
    case TFraming::fmAdts:
        return a[1] == b[1] && (a[2] & 0xFC) == (b[2] & 0xFC);
    case TFraming::fmOgg:
        return true;
    }
    return true;
}

std::int64_t oggGranule(TBytes bytes, std::size_t at) {
    std::uint64_t g = 0;
    for (int i = 7; i >= 0; --i) {
        g = (g << 8) | bytes[at + 6 + static_cast<std::size_t>(i)];
    }
    return static_cast<std::int64_t>(g);
}

struct TFound {
    int count = 0; // 0, 1 or 2 (two or more)
    std::size_t first = npos;
    std::size_t last = npos;
};

// Where `needle` occurs in `hay`: the first and the last place, and whether more than once.
TFound occurrences(TBytes hay, TBytes needle) {
    TFound found;
    if (needle.empty() || needle.size() > hay.size()) {
        return found;
    }
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    for (auto from = hay.begin();;) {
        const auto at = std::search(from, hay.end(), searcher);
        if (at == hay.end()) {
            break;
        }
        const auto offset = static_cast<std::size_t>(at - hay.begin());
        if (found.count == 0) {
            found.first = offset;
        }
        found.last = offset;
        found.count = std::min(found.count + 1, 2);
        from = at + 1;
    }
    return found;
}

bool equalAt(TBytes a, std::size_t at, TBytes b) {
    return a.size() >= at + b.size() &&
           std::equal(b.begin(), b.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

std::optional<TFraming> framingOf(std::string_view demuxerName) {
    if (demuxerName == "mp3") {
        return TFraming::fmMp3;
    }
    if (demuxerName == "aac") {
        return TFraming::fmAdts;
    }
    if (demuxerName == "ogg") {
        return TFraming::fmOgg;
    }
    return std::nullopt;
}

std::size_t frameLength(TFraming framing, TBytes bytes, std::size_t at) {
    if (at >= bytes.size() || bytes.size() - at < headerBytes(framing)) {
        return 0;
    }
    const std::uint8_t* p = bytes.data() + at;
    switch (framing) {
    case TFraming::fmMp3:
        return mp3Length(p);
    case TFraming::fmAdts:
        return adtsLength(p);
    case TFraming::fmOgg: {
        if (p[0] != 'O' || p[1] != 'g' || p[2] != 'g' || p[3] != 'S' || p[4] != 0) {
            return 0;
        }
        const std::size_t segments = p[26];
        if (bytes.size() - at < 27 + segments) {
            return 0;
        }
        std::size_t length = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            length += p[27 + i];
        }
        return length;
    }
    }
    return 0;
}

std::size_t firstFrameRun(TFraming framing, TBytes bytes, std::size_t from) {
    for (std::size_t start = from; start < bytes.size(); ++start) {
        std::size_t at = start;
        int frames = 0;
        for (; frames < kRunFrames; ++frames) {
            const std::size_t length = frameLength(framing, bytes, at);
            if (length == 0 ||
                (frames > 0 && !sameStream(framing, bytes.data() + start, bytes.data() + at))) {
                break;
            }
            at += length;
        }
        if (frames == kRunFrames) {
            return start;
        }
    }
    return npos;
}

std::size_t lastFrameEnd(TFraming framing, TBytes bytes) {
    std::size_t at = firstFrameRun(framing, bytes, 0);
    if (at == npos) {
        return npos;
    }
    for (;;) {
        const std::size_t length = frameLength(framing, bytes, at);
        if (length == 0) {
            if (bytes.size() - at < headerBytes(framing) + 255) {
                return at; // a header cut off by the end (an Ogg page's table included)
            }
            // Something else between the frames (a tag, damage): on from the next run.
            const std::size_t next = firstFrameRun(framing, bytes, at + 1);
            if (next == npos) {
                return at;
            }
            at = next;
            continue;
        }
        if (at + length > bytes.size()) {
            return at;
        }
        at += length;
        if (at == bytes.size()) {
            return at;
        }
    }
}

std::size_t oggHeadersEnd(TBytes bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = frameLength(TFraming::fmOgg, bytes, at);
        if (length == 0) {
            const std::size_t left = bytes.size() - at;
            const bool page =
                left >= 4 &&
                std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, "OggS");
            const bool shortHeader = left < 27 || left < 27 + std::size_t{bytes[at + 26]};
            if (shortHeader && (left < 4 || page)) {
                return npos; // the rest of the page header is still to come
            }
            return at; // no page here
        }
        if (at + length > bytes.size()) {
            return npos;
        }
        const bool firstPage = (bytes[at + 5] & 0x02) != 0;
        if (!firstPage && oggGranule(bytes, at) != 0) {
            return at;
        }
        at += length;
    }
    return npos;
}

namespace {

// The join of an answer that begins with a burst of what the server sent last, or with the
// live stream.
TJoin joinBurst(TFraming framing, TBytes received, TBytes answer, bool complete) {
    using TKind = TJoin::TKind;
    const TJoin undecided{};
    std::size_t bodyAt = 0;
    if (framing == TFraming::fmOgg) {
        bodyAt = oggHeadersEnd(answer);
        if (bodyAt == npos) {
            return complete ? TJoin{TKind::jkFresh, 0, 0} : undecided;
        }
    }
    const TBytes body = answer.subspan(bodyAt);
    const auto fresh = [&](std::size_t from) {
        return TJoin{TKind::jkFresh, bodyAt + std::min(from, body.size()), bodyAt};
    };
    const std::size_t end = lastFrameEnd(framing, received);
    if (end == npos || end == 0) {
        return fresh(0); // nothing to compare with: all of the answer is new
    }
    // The part of a frame that came after the last whole one.
    const TBytes cut = received.subspan(end);

    // The last bytes received, found once in the answer: it goes on right after them. The
    // stretch must occur once in what was received as well: a steady tone makes frames
    // that come again every few frames, and an earlier copy in the part of the answer read
    // so far would otherwise be taken for the place before the true one has come.
    for (std::size_t length = kFirstStretch;; length *= 2) {
        length = std::min(length, end);
        const bool longest = length == end || length >= kLastStretch;
        const TBytes stretch = received.subspan(end - length, length);
        const bool unique = occurrences(received, stretch).count == 1;
        if (!unique && !longest) {
            continue;
        }
        const TFound found = occurrences(body, stretch);
        if (found.count == 0) {
            break;
        }
        if (found.count == 1 && unique) {
            const std::size_t at = found.first + length; // where the cut frame begins
            if (body.size() < at + std::max(cut.size(), headerBytes(framing))) {
                return complete ? fresh(at + cut.size()) : undecided;
            }
            if (equalAt(body, at, cut) && frameLength(framing, body, at) > 0) {
                return TJoin{TKind::jkSeamless, bodyAt + at + cut.size(), 0};
            }
            return fresh(at); // the same bytes, then others: nothing before is new
        }
        if (longest) {
            // Identical frames over the whole stretch: heard already, wherever they were.
            return complete ? fresh(found.last + length + cut.size()) : undecided;
        }
    }

    // The answer's first bytes, found in what was received: it began before the old
    // connection ended, and goes on from where that one stopped.
    const std::size_t head = firstFrameRun(framing, body, 0);
    if (head != npos && body.size() - head >= kFirstStretch) {
        const TFound found = occurrences(received, body.subspan(head, kFirstStretch));
        if (found.count > 0) {
            const std::size_t overlap = received.size() - found.first;
            if (found.count == 1 && body.size() >= head + overlap) {
                if (equalAt(body, head, received.subspan(found.first))) {
                    return TJoin{TKind::jkSeamless, bodyAt + head + overlap, 0};
                }
                return fresh(head + overlap);
            }
            // All of it heard already, or identical frames: past the most it may repeat.
            return complete ? fresh(head + overlap) : undecided;
        }
    }

    // It may begin inside the very last bytes received (fewer than the stretch): then its
    // first bytes are the last ones received. The longest such overlap is skipped; a
    // shorter one that also fits means identical frames (heard already).
    const std::size_t most = std::min({body.size(), received.size(), kFirstStretch + cut.size()});
    std::size_t overlap = 0;
    bool ambiguous = false;
    for (std::size_t k = most; k >= kMinOverlap; --k) {
        if (equalAt(received, received.size() - k, body.subspan(0, k))) {
            if (overlap == 0) {
                overlap = k;
            } else {
                ambiguous = true;
                break;
            }
        }
    }
    if (overlap != 0 && (complete || body.size() >= most)) {
        return ambiguous ? fresh(overlap) : TJoin{TKind::jkSeamless, bodyAt + overlap, 0};
    }
    // Newer than anything received (the drop outlasted the burst), or another stream.
    return complete ? fresh(0) : undecided;
}

// How far two byte strings begin alike.
std::size_t commonPrefix(TBytes a, TBytes b) {
    const auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(ai - a.begin());
}

} // namespace

TJoin findJoin(TFraming framing, const TReceived& received, TBytes answer, bool complete,
               bool ended) {
    if (received.unheard >= kUnheardLimit) {
        return TJoin{TJoin::TKind::jkFresh, 0, 0};
    }
    const TBytes start = received.start;
    std::size_t bodyAt = 0;
    std::size_t startAt = 0;
    if (framing == TFraming::fmOgg) {
        bodyAt = oggHeadersEnd(answer);
        startAt = std::min(oggHeadersEnd(start), start.size());
    }
    if (bodyAt != npos) {
        const TBytes body = answer.subspan(bodyAt);
        const TBytes first = start.subspan(startAt);
        const std::size_t common = commonPrefix(body, first);
        if (common >= kMinCommonStart) {
            if (common == first.size() || (common == body.size() && ended)) {
                // The stream's beginning again, as far as it goes: the server starts its
                // content over for each connection (a file served as a stream, a loop). What
                // it sends is what its listener hears, from its start.
                return TJoin{TJoin::TKind::jkFresh, bodyAt, bodyAt};
            }
            if (common == body.size()) {
                // An intro, whose stream may come after a pause, or the start again.
                return TJoin{};
            }
            if (framing != TFraming::fmOgg) {
                // An intro the server greets each connection with, then a burst or the live
                // stream: joined after the intro, which is not heard again. The intro ends
                // with its last whole frame; the streams after it may begin with alike bytes.
                std::size_t intro = lastFrameEnd(framing, body.subspan(0, common));
                intro = intro == npos ? common : intro;
                TJoin join = joinBurst(framing, received.tail, body.subspan(intro), complete);
                if (join.kind != TJoin::TKind::jkUndecided) {
                    join.from += bodyAt + intro;
                }
                return join;
            }
        }
    }
    return joinBurst(framing, received.tail, answer, complete);
}

void TByteTail::append(const std::uint8_t* data, std::size_t size) {
    if (!FStartKept && FStart.size() < kStartBytes) {
        FStart.insert(FStart.end(), data, data + std::min(size, kStartBytes - FStart.size()));
    }
    FBytes.insert(FBytes.end(), data, data + size);
    if (FBytes.size() > 2 * kKeepBytes) {
        FBytes.erase(FBytes.begin(), FBytes.end() - static_cast<std::ptrdiff_t>(kKeepBytes));
    }
}

} // namespace kestrova::engine
