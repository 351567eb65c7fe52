// Where a new connection's answer joins what the old one delivered: synthetic streams of
// MP3 and ADTS frames and Ogg pages, cut and burst the way a server does.
#include "engine/Rejoin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

using TBuffer = std::vector<std::uint8_t>;

// Frame `seed`'s payload: different for every seed, the same for the same one (silence).
void payload(TBuffer& out, std::size_t bytes, unsigned seed) {
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
}

// MPEG-1 layer III, 128 kbps, 44.1 kHz, no padding: 417 bytes.
void mp3Frame(TBuffer& out, unsigned seed) {
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x00});
    payload(out, 413, seed);
}

// AAC LC, 44.1 kHz, stereo, 300 bytes with its 7-byte header.
void adtsFrame(TBuffer& out, unsigned seed) {
    constexpr unsigned kLength = 300;
    out.insert(out.end(), {0xFF, 0xF1, 0x50, static_cast<std::uint8_t>(0x80 | (kLength >> 11)),
                           static_cast<std::uint8_t>((kLength >> 3) & 0xFF),
                           static_cast<std::uint8_t>(((kLength & 7) << 5) | 0x1F), 0xFC});
    payload(out, kLength - 7, seed);
}

// An Ogg page of 1000 payload bytes (its checksum is not looked at).
void oggPage(TBuffer& out, unsigned seed, std::uint64_t granule, bool first = false) {
    out.insert(out.end(), {'O', 'g', 'g', 'S', 0, static_cast<std::uint8_t>(first ? 2 : 0)});
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(granule >> (8 * i)));
    }
    out.insert(out.end(), {1, 2, 3, 4}); // serial
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(seed >> (8 * i))); // sequence
    }
    out.insert(out.end(), {0, 0, 0, 0, 4, 255, 255, 255, 235}); // crc, segments
    payload(out, 1000, seed);
}

// Two header pages, as every Ogg stream (and every new connection to it) begins.
TBuffer oggHeaders() {
    TBuffer out;
    oggPage(out, 100000, 0, true);
    oggPage(out, 100001, 0);
    return out;
}

// A stream of `frames` frames; every one alike where `steady` (silence, a steady tone).
TBuffer stream(TFraming framing, unsigned frames, bool steady = false, unsigned firstSeed = 0) {
    TBuffer out = framing == TFraming::fmOgg ? oggHeaders() : TBuffer{};
    for (unsigned i = 0; i < frames; ++i) {
        const unsigned seed = steady ? 7 : firstSeed + i;
        switch (framing) {
        case TFraming::fmMp3:
            mp3Frame(out, seed);
            break;
        case TFraming::fmAdts:
            adtsFrame(out, seed);
            break;
        case TFraming::fmOgg:
            oggPage(out, seed, 1024u * (i + 1));
            break;
        }
    }
    return out;
}

TBytes span(const TBuffer& b, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, b.size());
    return TBytes(b.data() + from, to - from);
}

// What a new connection answers: Ogg's headers again, then the stream from `from` on.
TBuffer answerFrom(TFraming framing, const TBuffer& s, std::size_t from) {
    TBuffer out = framing == TFraming::fmOgg ? oggHeaders() : TBuffer{};
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(from), s.end());
    return out;
}

std::string name(TFraming framing) {
    return framing == TFraming::fmMp3 ? "mp3" : framing == TFraming::fmAdts ? "adts" : "ogg";
}

class Joins : public ::testing::TestWithParam<TFraming> {};

TEST_P(Joins, FrameLengthsWalkTheStream) {
    const TFraming f = GetParam();
    const TBuffer s = stream(f, 50);
    const std::size_t start = f == TFraming::fmOgg ? oggHeaders().size() : 0;
    EXPECT_EQ(firstFrameRun(f, span(s), 0), 0u);
    EXPECT_EQ(firstFrameRun(f, span(s), 1), frameLength(f, span(s), 0))
        << "the next run starts at the next frame";
    EXPECT_EQ(lastFrameEnd(f, span(s)), s.size());
    EXPECT_EQ(lastFrameEnd(f, span(s, 0, s.size() - 5)), s.size() - frameLength(f, span(s), start));
    if (f == TFraming::fmOgg) {
        EXPECT_EQ(oggHeadersEnd(span(s)), start);
        EXPECT_EQ(oggHeadersEnd(span(s, 0, 100)), SIZE_MAX) << "headers not all there yet";
    }
}

// Where the old connection stopped (`end`) and where the server's burst begins (`burst`),
// in bytes of the stream; what the join must be.
struct TCase {
    const char* what;
    std::size_t end;
    std::size_t burst;
    bool steady = false;  // identical frames
    bool another = false; // the new connection carries another stream
};

TEST_P(Joins, TheNewAnswerGoesOnWhereTheOldStoppedOrNeverRepeats) {
    const TFraming f = GetParam();
    const TCase cases[] = {
        {"burst holds the drop, cut mid-frame", 150'000, 90'000},
        {"burst holds the drop, cut on a boundary", 0, 90'000},
        {"the burst begins a little before the drop", 150'000, 149'700},
        {"the drop outlasted the burst", 150'000, 170'000},
        {"identical frames", 150'000, 90'000, true},
        {"another stream", 150'000, 90'000, false, true},
    };
    const TBuffer s = stream(f, f == TFraming::fmOgg ? 250 : 600);
    const TBuffer other = stream(f, f == TFraming::fmOgg ? 250 : 600, false, 50'000);
    const TBuffer steady = stream(f, f == TFraming::fmOgg ? 250 : 600, true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(name(f) + ": " + c.what);
        const TBuffer& old = c.steady ? steady : s;
        // On a boundary: the last one before byte 150001.
        std::size_t end = c.end;
        if (end == 0) {
            end = lastFrameEnd(f, span(old, 0, 150'001));
            ASSERT_LT(end, 150'001u);
        }
        const TBuffer answer = answerFrom(f, c.another ? other : old, c.burst);
        const std::size_t headers = f == TFraming::fmOgg ? oggHeaders().size() : 0;
        const TJoin join = findJoin(f, {span(old, 0, end)}, span(answer), true);
        // Stream offset of the first byte played from the answer.
        const std::size_t next = c.burst + (join.from - headers);
        if (c.another || c.burst > end) {
            EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
            EXPECT_EQ(join.from, headers);
            EXPECT_EQ(join.keep, headers);
        } else if (c.steady && f != TFraming::fmOgg) { // Ogg pages differ in their numbers
            EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
            EXPECT_GE(next, end) << "audio played twice";
        } else {
            ASSERT_EQ(join.kind, TJoin::TKind::jkSeamless);
            EXPECT_EQ(next, end) << "a gap or a repeat at the seam";
        }
        // Until the burst is over, a place not found yet may still come.
        if (c.burst > end || c.another) {
            EXPECT_EQ(findJoin(f, {span(old, 0, end)}, span(answer), false).kind,
                      TJoin::TKind::jkUndecided);
        }
    }
}

TEST_P(Joins, PartOfTheAnswerIsEnoughOnceTheStretchIsInIt) {
    const TFraming f = GetParam();
    const TBuffer s = stream(f, f == TFraming::fmOgg ? 250 : 600);
    const std::size_t end = 150'000;
    const TBuffer answer = answerFrom(f, s, 100'000);
    const std::size_t headers = answer.size() - (s.size() - 100'000);
    const auto partial = [&](std::size_t bytes) {
        return findJoin(f, {span(s, 0, end)}, span(answer, 0, headers + bytes), false);
    };
    EXPECT_EQ(partial(40'000).kind, TJoin::TKind::jkUndecided) << "the stretch is not in yet";
    const TJoin join = partial(60'000);
    ASSERT_EQ(join.kind, TJoin::TKind::jkSeamless);
    EXPECT_EQ(join.from, headers + end - 100'000);
}

// A steady tone: frames that come again every few frames, longer than any stretch looked
// for. However much of the answer has come, the join never lands on an earlier copy.
TEST_P(Joins, FramesThatComeAgainNeverJoinAtAnEarlierCopy) {
    const TFraming f = GetParam();
    if (f == TFraming::fmOgg) {
        GTEST_SKIP() << "Ogg pages carry their own numbers: none comes again";
    }
    TBuffer s;
    for (unsigned i = 0; i < 600; ++i) {
        const unsigned seed = i >= 100 && i < 500 ? 1'000'000 + i % 3 : i;
        (f == TFraming::fmMp3 ? mp3Frame : adtsFrame)(s, seed);
    }
    const std::size_t frame = frameLength(f, span(s), 0);
    const std::size_t end = 450 * frame + 10;
    const std::size_t burst = 300 * frame;
    const TBuffer answer = answerFrom(f, s, burst);
    for (std::size_t read = 2048; read <= answer.size(); read += 2048) {
        const TJoin join = findJoin(f, {span(s, 0, end)}, span(answer, 0, read), false);
        if (join.kind != TJoin::TKind::jkUndecided) {
            EXPECT_GE(burst + join.from, end) << "audio played twice, " << read << " bytes read";
        }
    }
    const TJoin join = findJoin(f, {span(s, 0, end)}, span(answer), true);
    EXPECT_GE(burst + join.from, end) << "audio played twice";
}

// Servers that begin every connection with the same bytes: content begun again is heard
// again, an intro is skipped and the burst after it joined; and joins that found nothing
// new for longer than a burst give way to what the server sends.
TEST_P(Joins, AServerThatBeginsAlikeIsHeardNotWaitedFor) {
    const TFraming f = GetParam();
    const TBuffer s = stream(f, f == TFraming::fmOgg ? 250 : 600);
    const std::size_t headers = f == TFraming::fmOgg ? oggHeaders().size() : 0;
    const auto first = [&](const TBuffer& b, std::size_t end) {
        return span(b, 0, std::min(end, TByteTail::kStartBytes));
    };
    const auto isFreshFromItsStart = [&](const TJoin& join) {
        EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
        EXPECT_EQ(join.from, headers) << "not played from its start";
        EXPECT_EQ(join.keep, headers);
    };
    {
        SCOPED_TRACE("a file served whole, then closed: played again from its start");
        isFreshFromItsStart(findJoin(f, {span(s), first(s, s.size())}, span(s), true, true));
        // Until the answer is over, it may be an intro whose stream comes after a pause.
        for (const bool complete : {false, true}) {
            EXPECT_EQ(findJoin(f, {span(s), first(s, s.size())}, span(s, 0, 60'000), complete).kind,
                      TJoin::TKind::jkUndecided);
        }
        isFreshFromItsStart(
            findJoin(f, {span(s), first(s, s.size())}, span(s, 0, 60'000), true, true));
    }
    {
        SCOPED_TRACE("a server that stalls at the same place each time");
        const TBuffer sent(s.begin(), s.begin() + 50'000);
        isFreshFromItsStart(findJoin(f, {span(sent), span(sent)}, span(sent), true, true));
        // Or a little further each time: still the start again, not a burst to join.
        isFreshFromItsStart(findJoin(f, {span(sent), span(sent)}, span(s, 0, 52'000), true));
    }
    {
        SCOPED_TRACE("joins found nothing new for longer than a burst holds");
        const TBuffer answer = answerFrom(f, s, 90'000);
        const TBytes played = span(s, 0, s.size() - 5);
        EXPECT_NE(findJoin(f, {played, {}, 0}, span(answer), true).from, 0u);
        const TJoin join = findJoin(f, {played, {}, kUnheardLimit}, span(answer), true);
        EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
        EXPECT_EQ(join.from, 0u) << "the answer is played from its first byte";
    }
    if (f == TFraming::fmOgg) {
        return; // an Ogg intro would be a stream of its own, with its own header pages
    }
    // Three seconds of silence each connection begins with, then a burst or the live stream.
    TBuffer intro;
    for (int i = 0; i < 100; ++i) {
        (f == TFraming::fmMp3 ? mp3Frame : adtsFrame)(intro, 7);
    }
    TBuffer fed = intro; // the first connection: the intro, then a burst from byte 0 on
    fed.insert(fed.end(), s.begin(), s.end());
    const std::size_t end = intro.size() + 150'000; // the cut, mid-frame
    const TBytes tail = span(fed, end - std::min(end, TByteTail::kKeepBytes), end);
    for (const std::size_t burst : {std::size_t{100'000}, std::size_t{160'000}}) {
        SCOPED_TRACE(burst < 150'000 ? "an intro, then a burst that holds the cut"
                                     : "an intro, then the live stream past the cut");
        TBuffer answer = intro;
        answer.insert(answer.end(), s.begin() + static_cast<std::ptrdiff_t>(burst), s.end());
        const TJoin join = findJoin(f, {tail, first(fed, end)}, span(answer), true);
        if (burst < 150'000) {
            ASSERT_EQ(join.kind, TJoin::TKind::jkSeamless);
            EXPECT_EQ(burst + join.from - intro.size(), 150'000u) << "a gap or a repeat";
        } else {
            EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
            EXPECT_EQ(join.from, intro.size()) << "the intro heard again, or live audio skipped";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, Joins,
                         ::testing::Values(TFraming::fmMp3, TFraming::fmAdts, TFraming::fmOgg),
                         [](const auto& info) { return name(info.param); });

TEST(Rejoin, NothingReceivedMeansAllIsNew) {
    const TBuffer s = stream(TFraming::fmMp3, 100);
    const TJoin join = findJoin(TFraming::fmMp3, {}, span(s), false);
    EXPECT_EQ(join.kind, TJoin::TKind::jkFresh);
    EXPECT_EQ(join.from, 0u);
}

TEST(Rejoin, TheTailKeepsTheLastBytes) {
    TByteTail tail;
    TBuffer chunk(100'000);
    for (int i = 0; i < 10; ++i) {
        std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>(i));
        tail.append(chunk.data(), chunk.size());
        ASSERT_GE(tail.bytes().size(),
                  std::min<std::size_t>(100'000u * (i + 1), TByteTail::kKeepBytes));
        ASSERT_LE(tail.bytes().size(), 2 * TByteTail::kKeepBytes);
        EXPECT_EQ(tail.bytes().back(), i);
    }
}

} // namespace
} // namespace kestrova::engine
