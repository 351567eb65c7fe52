// What a stream remembers of its station: the demuxed packets as they came (compressed),
// each with its timestamps, its play time, the decoder source it belongs to and the title
// that arrived with it. Bounded by play time and by bytes: the oldest packets go first,
// so memory stays flat however long the stream plays or pauses.
//
// Packets are named by sequence numbers that count every packet ever kept, so that a
// position (the reader's play cursor) stays meaningful while the oldest ones go.
//
// Threads: the stream's reader only; the figures (spanUs, bytes) are copied out by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

struct TStoredPacket {
    std::vector<std::uint8_t> data;
    // The demuxer's side data (its type, its bytes): where a decoder skips samples, new
    // codec headers of an HLS segment.
    std::vector<std::pair<int, std::vector<std::uint8_t>>> side;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    int flags = 0;
    std::int64_t durationUs = 0; // its play time
    std::uint32_t source = 0;    // which decoder's format it is in
    // The title that arrived with it: heard from this packet's audio on.
    std::optional<std::string> title;
    // Set by the memory: the title came from a packet that went, so this packet is not
    // where that title began.
    bool titleCarried = false;
    // Set by the memory: play time from the first packet ever kept to this one's start.
    std::int64_t atUs = 0;

    std::size_t bytes() const;
};

class TStationMemory {
public:
    TStationMemory(std::int64_t spanUs, std::size_t maxBytes)
        : FSpanUs(spanUs), FMaxBytes(maxBytes) {}

    // Keeps `packet` as the newest, then lets the oldest go while the memory holds more
    // play time or bytes than its bounds; the newest packet always stays. A title of a
    // packet that goes moves to the next one, so that the oldest packet kept tells the
    // title heard from it on.
    void append(TStoredPacket packet);
    // Forgets everything; the sequence numbers go on.
    void clear();

    std::uint64_t begin() const { return FFirst; }
    std::uint64_t end() const { return FFirst + FPackets.size(); }
    bool empty() const { return FPackets.empty(); }
    // begin() <= seq < end().
    const TStoredPacket& at(std::uint64_t seq) const { return FPackets[seq - FFirst]; }
    // Where the newest packet ends (TStoredPacket::atUs's scale).
    std::int64_t endUs() const { return FNextAtUs; }
    // Play time held: from the oldest packet's start to the newest one's end.
    std::int64_t spanUs() const;
    // Play time from `seq`'s start to the newest packet's end (0 at end()).
    std::int64_t spanFromUs(std::uint64_t seq) const;
    // Bytes held: the station's bytes of the packets, their side data and titles.
    std::size_t bytes() const { return FBytes; }
    // The packet whose play time holds `atUs` (TStoredPacket::atUs's scale), clamped to
    // the packets held; end() when the memory is empty.
    std::uint64_t seqAt(std::int64_t atUs) const;
    // The title in effect at `seq`: the newest one at or before it; nullopt when none of
    // the packets held up to it carries one.
    std::optional<std::string> titleAt(std::uint64_t seq) const;

private:
    std::int64_t FSpanUs;
    std::size_t FMaxBytes;
    std::deque<TStoredPacket> FPackets;
    std::uint64_t FFirst = 0;
    std::size_t FBytes = 0;
    std::int64_t FNextAtUs = 0;
};

} // namespace kestrova::engine
