#pragma once
// Builders of outline "Data" blocks for the tests: the count N, the 32-byte header and
// the rectangles, little-endian, with every field settable so damaged blocks can be made.

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "components/UPlasmaEd.h"

namespace outline_data {

inline void le32(QByteArray& out, std::int64_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>(bits >> shift & 0xff));
}

struct THeader {
    std::int64_t headerSize = 32;
    std::int64_t type = 1;
    std::int64_t count = -1;    // -1: the number of rectangles
    std::int64_t listSize = -1; // -1: 16 x count
};

// The region data (after N).
inline QByteArray regionData(const std::vector<TRegionRect>& rects, THeader header = {}) {
    const std::int64_t count = header.count < 0 ? std::int64_t(rects.size()) : header.count;
    QByteArray out;
    le32(out, header.headerSize);
    le32(out, header.type);
    le32(out, count);
    le32(out, header.listSize < 0 ? 16 * count : header.listSize);
    TRegionRect box{};
    if (!rects.empty()) {
        box = rects.front();
        for (const auto& r : rects) {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
    }
    for (std::int32_t v : {box.left, box.top, box.right, box.bottom})
        le32(out, v);
    for (const auto& r : rects)
        for (std::int32_t v : {r.left, r.top, r.right, r.bottom})
            le32(out, v);
    return out;
}

// N followed by the region data; n < 0 takes the data's size.
inline QByteArray block(const QByteArray& data, std::int64_t n = -1) {
    QByteArray out;
    le32(out, n < 0 ? data.size() : n);
    out.append(data);
    return out;
}

// An outline in the skin's manner: full width on top, then the right edge receding band
// by band, and a short strip in the middle at the bottom. Canonical banded form.
inline std::vector<TRegionRect> skinLikeOutline() {
    return {
        {0, 0, 201, 43},   {0, 43, 196, 60},     {0, 60, 188, 80},    {2, 80, 170, 100},
        {6, 100, 90, 108}, {100, 100, 150, 108}, {60, 108, 120, 112},
    };
}

} // namespace outline_data
