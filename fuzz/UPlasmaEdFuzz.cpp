// The skin outline's stored form under arbitrary bytes.
//
// The input is a stored block: the count N, then whatever bytes follow. It is read
// through a device (readData) and, where N bytes are there, straight from the bytes
// (replaceFromData); both must agree, and the device must be left right after the block.
// The block is also read here independently; when it is no region, the mask is empty.
// When it is one:
//   - the rectangles come out in canonical banded form (bands top to bottom, spans left
//     to right and apart, no two touching bands alike);
//   - they cover exactly the pixels the stored rectangles cover, and so does the QRegion
//     the window is cut with. Both sets are compared on the grid of every rectangle edge
//     of both: inside one grid cell neither set changes, so one pixel per cell stands for
//     every pixel of the plane;
//   - the data written back has the header and bounding box of what it holds, and reads
//     back to the same rectangles.
// The block is bounded by the input (-max_len), and a count beyond the bytes there are must
// not cost memory: run with -malloc_limit_mb to catch a large allocation.

#include "components/UPlasmaEd.h"

#include "fuzz/FuzzCheck.h"

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kLimit = std::int64_t{1} << 27;

std::int32_t le32(const std::uint8_t* at) {
    return static_cast<std::int32_t>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                     std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24);
}

// The rectangles of region data, or nothing when the data is no region. Empty
// rectangles are left out: they add nothing.
std::optional<std::vector<TRegionRect>> storedRects(const std::uint8_t* bytes, std::size_t count) {
    if (count < 32 || le32(bytes) != 32 || le32(bytes + 4) != 1)
        return std::nullopt;
    const std::uint64_t rectangles = static_cast<std::uint32_t>(le32(bytes + 8));
    if (32 + 16 * rectangles != count)
        return std::nullopt;
    std::vector<TRegionRect> result;
    for (std::size_t at = 32; at < count; at += 16) {
        const TRegionRect r{le32(bytes + at), le32(bytes + at + 4), le32(bytes + at + 8),
                            le32(bytes + at + 12)};
        for (const std::int64_t v : {r.left, r.top, r.right, r.bottom}) {
            if (v < -kLimit || v > kLimit)
                return std::nullopt;
        }
        if (r.left < r.right && r.top < r.bottom)
            result.push_back(r);
    }
    return result;
}

FUZZ_NO_COVERAGE bool covers(const std::vector<TRegionRect>& rects, std::int32_t x,
                             std::int32_t y) {
    for (const TRegionRect& r : rects) {
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return true;
    }
    return false;
}

void checkBanded(const std::vector<TRegionRect>& rects) {
    // Bands as [first, last) index ranges of rectangles with the same top.
    std::vector<std::pair<std::size_t, std::size_t>> bands;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        FUZZ_CHECK(rects[i].left < rects[i].right && rects[i].top < rects[i].bottom);
        if (bands.empty() || rects[i].top != rects[bands.back().first].top)
            bands.emplace_back(i, i);
        bands.back().second = i + 1;
    }
    const auto sameSpans = [&](std::pair<std::size_t, std::size_t> a,
                               std::pair<std::size_t, std::size_t> b) {
        if (a.second - a.first != b.second - b.first)
            return false;
        for (std::size_t k = 0; k < a.second - a.first; ++k) {
            if (rects[a.first + k].left != rects[b.first + k].left ||
                rects[a.first + k].right != rects[b.first + k].right)
                return false;
        }
        return true;
    };
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const auto [first, last] = bands[b];
        for (std::size_t i = first + 1; i < last; ++i) {
            FUZZ_CHECK(rects[i].bottom == rects[first].bottom);
            FUZZ_CHECK(rects[i - 1].right < rects[i].left); // apart, else one span
        }
        if (b > 0) {
            const TRegionRect& above = rects[bands[b - 1].first];
            FUZZ_CHECK(rects[first].top >= above.bottom);
            if (rects[first].top == above.bottom)
                FUZZ_CHECK(!sameSpans(bands[b - 1], bands[b])); // else one band
        }
    }
}

// Compares, pixel for pixel, the stored rectangles with what the mask holds.
FUZZ_NO_COVERAGE void checkCoverage(const std::vector<TRegionRect>& stored,
                                    const TPlasmaRegion& mask) {
    const std::vector<TRegionRect> held = mask.rects();
    std::vector<std::int32_t> xs, ys;
    for (const auto* list : {&stored, &held}) {
        for (const TRegionRect& r : *list) {
            xs.insert(xs.end(), {r.left, r.right});
            ys.insert(ys.end(), {r.top, r.bottom});
        }
    }
    for (auto* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    // Bounded work per input: big grids are left to the other checks.
    const std::uint64_t work = std::uint64_t{xs.size()} * ys.size() * (stored.size() + held.size());
    if (work > (1u << 18))
        return;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const bool want = covers(stored, xs[i], ys[j]);
            FUZZ_CHECK(covers(held, xs[i], ys[j]) == want);
            FUZZ_CHECK(mask.region().contains(QPoint(xs[i], ys[j])) == want);
        }
    }
}

void checkWrittenData(const TPlasmaRegion& mask) {
    const std::vector<TRegionRect> held = mask.rects();
    const QByteArray bytes = mask.data();
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    FUZZ_CHECK(static_cast<std::size_t>(bytes.size()) ==
               (held.empty() ? 0 : 32 + 16 * held.size()));
    if (!held.empty()) {
        const auto count = static_cast<std::int32_t>(held.size());
        FUZZ_CHECK(le32(b) == 32 && le32(b + 4) == 1 && le32(b + 8) == count &&
                   le32(b + 12) == 16 * count);
        TRegionRect box = held.front();
        for (const TRegionRect& r : held) {
            box = {std::min(box.left, r.left), std::min(box.top, r.top),
                   std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
        }
        FUZZ_CHECK((TRegionRect{le32(b + 16), le32(b + 20), le32(b + 24), le32(b + 28)}) == box);
    }
    TPlasmaRegion again;
    again.replaceFromData(bytes.constData(), bytes.size());
    FUZZ_CHECK(again.rects() == held);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    mask.writeData(out);
    FUZZ_CHECK(out.data().size() == 4 + bytes.size());
    FUZZ_CHECK(out.data().mid(4) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    TPlasmaRegion mask;
    mask.setRegion(QRegion(1, 1, 5, 5)); // reading replaces whatever was there
    mask.readData(in);

    const std::int64_t n = size >= 4 ? le32(data) : 0;
    const bool whole = n > 0 && 4 + static_cast<std::uint64_t>(n) <= size;
    std::int64_t end = std::min<std::int64_t>(4, static_cast<std::int64_t>(size));
    if (n > 0)
        end = std::min<std::int64_t>(4 + n, static_cast<std::int64_t>(size));
    FUZZ_CHECK(in.pos() == end);
    if (!whole) {
        FUZZ_CHECK(mask.isEmpty() && mask.rects().empty());
        checkWrittenData(mask);
        return 0;
    }

    TPlasmaRegion direct;
    direct.replaceFromData(reinterpret_cast<const char*>(data) + 4, n);
    FUZZ_CHECK(direct.rects() == mask.rects());

    const auto stored = storedRects(data + 4, static_cast<std::size_t>(n));
    if (!stored || stored->empty()) {
        FUZZ_CHECK(mask.isEmpty() && mask.rects().empty());
    } else {
        checkBanded(mask.rects());
        checkCoverage(*stored, mask);
    }
    checkWrittenData(mask);
    return 0;
}
