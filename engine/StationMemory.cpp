#include "engine/StationMemory.h"

#include <algorithm>
#include <utility>

namespace kestrova::engine {

std::size_t TStoredPacket::bytes() const {
    std::size_t n = data.size() + (title ? title->size() : 0);
    for (const auto& [type, bytes] : side) {
        n += bytes.size();
    }
    return n;
}

void TStationMemory::append(TStoredPacket packet) {
    packet.atUs = FNextAtUs;
    FNextAtUs += std::max<std::int64_t>(0, packet.durationUs);
    FBytes += packet.bytes();
    FPackets.push_back(std::move(packet));
    while (FPackets.size() > 1 && (FBytes > FMaxBytes || spanUs() > FSpanUs)) {
        TStoredPacket& old = FPackets.front();
        TStoredPacket& next = FPackets[1];
        FBytes -= old.bytes();
        if (old.title && !next.title) {
            FBytes -= next.bytes();
            next.title = std::move(old.title);
            next.titleCarried = true;
            FBytes += next.bytes();
        }
        FPackets.pop_front();
        ++FFirst;
    }
}

void TStationMemory::clear() {
    FFirst = end();
    FPackets.clear();
    FBytes = 0;
}

std::int64_t TStationMemory::spanUs() const {
    return spanFromUs(FFirst);
}

std::int64_t TStationMemory::spanFromUs(std::uint64_t seq) const {
    if (seq >= end() || seq < FFirst) {
        return seq < FFirst && !FPackets.empty() ? FNextAtUs - FPackets.front().atUs : 0;
    }
    return FNextAtUs - at(seq).atUs;
}

std::uint64_t TStationMemory::seqAt(std::int64_t atUs) const {
    if (FPackets.empty()) {
        return end();
    }
    // The first packet that ends after atUs.
    const auto it = std::upper_bound(
        FPackets.begin(), FPackets.end(), atUs,
        [](std::int64_t t, const TStoredPacket& p) { return t < p.atUs + p.durationUs; });
    if (it == FPackets.end()) {
        return end() - 1;
    }
    return FFirst + static_cast<std::uint64_t>(it - FPackets.begin());
}

std::optional<std::string> TStationMemory::titleAt(std::uint64_t seq) const {
    if (FPackets.empty() || seq < FFirst) {
        return std::nullopt;
    }
    for (std::uint64_t s = std::min(seq, end() - 1) + 1; s-- > FFirst;) {
        if (at(s).title) {
            return at(s).title;
        }
    }
    return std::nullopt;
}

} // namespace kestrova::engine
