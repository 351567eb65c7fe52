// The station's memory: its two bounds, what goes when, titles that outlive their packet,
// and finding a packet by play time.
#include "engine/StationMemory.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

TStoredPacket packet(std::size_t bytes, std::int64_t us, std::optional<std::string> title = {}) {
    TStoredPacket p;
    p.data.assign(bytes, 0xAB);
    p.durationUs = us;
    p.title = std::move(title);
    return p;
}

// 26 ms packets of 418 bytes (MP3 at 128 kbps), a thousand of them (26 s): each bound in
// turn holds, the other one loose.
TEST(StationMemory, KeepsWithinItsTimeAndItsBytes) {
    struct TCase {
        std::int64_t spanUs;
        std::size_t maxBytes;
        std::size_t packetsKept;
    } cases[] = {
        {10'000'000, std::size_t{1} << 30, 384}, // 10 s of 26 ms: 384 packets (9.984 s)
        {3'600'000'000, 100 * 418, 100},         // bytes for exactly 100
        {3'600'000'000, 100 * 418 - 1, 99},
        {10'000'000, 50 * 418, 50}, // the tighter of both
    };
    for (const TCase& c : cases) {
        TStationMemory m(c.spanUs, c.maxBytes);
        for (int i = 0; i < 1000; ++i) {
            m.append(packet(418, 26'000));
            ASSERT_LE(m.bytes(), c.maxBytes);
            ASSERT_LE(m.spanUs(), c.spanUs);
        }
        EXPECT_EQ(m.end() - m.begin(), c.packetsKept) << c.spanUs << " " << c.maxBytes;
        EXPECT_EQ(m.end(), 1000u);
        EXPECT_EQ(m.bytes(), c.packetsKept * 418);
        EXPECT_EQ(m.spanUs(), static_cast<std::int64_t>(c.packetsKept) * 26'000);
    }
}

TEST(StationMemory, ThePacketJustKeptAlwaysStays) {
    TStationMemory m(1'000, 100);
    m.append(packet(500, 26'000));
    EXPECT_EQ(m.end() - m.begin(), 1u);
    m.append(packet(10, 26'000));
    EXPECT_EQ(m.begin(), 1u);
    EXPECT_EQ(m.at(1).data.size(), 10u);
}

// The title of a packet that goes moves on to the next one, so the oldest packet kept
// still says what is heard from it on; its bytes count where it moved.
TEST(StationMemory, ATitleOutlivesItsPacket) {
    TStationMemory m(5 * 26'000, std::size_t{1} << 20);
    m.append(packet(100, 26'000, "A - one"));
    for (int i = 0; i < 3; ++i) {
        m.append(packet(100, 26'000));
    }
    m.append(packet(100, 26'000, "B - two"));
    EXPECT_EQ(m.titleAt(3), "A - one");
    EXPECT_EQ(m.titleAt(4), "B - two");
    for (int i = 0; i < 3; ++i) {
        m.append(packet(100, 26'000)); // packets 0..2 go
    }
    EXPECT_EQ(m.begin(), 3u);
    ASSERT_TRUE(m.at(3).title);
    EXPECT_EQ(*m.at(3).title, "A - one");
    EXPECT_EQ(m.bytes(), 5 * 100 + 2 * 7u);
    m.append(packet(100, 26'000)); // packet 3 goes, and "A" with it: "B" is its own
    EXPECT_EQ(m.titleAt(4), "B - two");
    EXPECT_EQ(m.bytes(), 5 * 100 + 7u);
    EXPECT_EQ(m.titleAt(2), std::nullopt); // gone
}

TEST(StationMemory, FindsThePacketOfAPlayTime) {
    TStationMemory m(10'000'000, std::size_t{1} << 20);
    EXPECT_EQ(m.seqAt(0), m.end());
    for (int i = 0; i < 500; ++i) { // 13 s: the first 116 go
        m.append(packet(10, 26'000));
    }
    ASSERT_EQ(m.begin(), 116u);
    struct TCase {
        std::int64_t atUs;
        std::uint64_t seq;
    } cases[] = {
        {0, 116},            // before the oldest: the oldest
        {116 * 26'000, 116}, // its start
        {200 * 26'000 + 25'999, 200},
        {201 * 26'000, 201},
        {499 * 26'000 + 1, 499},
        {600 * 26'000, 499}, // past the newest: the newest
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(m.seqAt(c.atUs), c.seq) << c.atUs;
    }
    EXPECT_EQ(m.spanFromUs(400), 100 * 26'000);
    EXPECT_EQ(m.spanFromUs(m.end()), 0);
    EXPECT_EQ(m.spanFromUs(10), m.spanUs()); // gone already: all of it is ahead
}

} // namespace
} // namespace kestrova::engine
