#include "components/UPlasmaEd.h"

#include <QIODevice>
#include <QRect>

#include <array>

namespace {

constexpr std::int32_t kHeaderSize = 32;
constexpr std::int32_t kRectangles = 1;
constexpr std::int32_t kRectSize = 16;
// The coordinate range of region data; also keeps every width and height in an int.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 27;

std::int32_t readLe32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    const std::uint32_t value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return static_cast<std::int32_t>(value);
}

void appendLe32(QByteArray& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    const std::array<char, 4> bytes = {
        static_cast<char>(bits & 0xff), static_cast<char>(bits >> 8 & 0xff),
        static_cast<char>(bits >> 16 & 0xff), static_cast<char>(bits >> 24 & 0xff)};
    out.append(bytes.data(), 4);
}

bool inRange(std::int32_t value) {
    return value >= -kCoordLimit && value <= kCoordLimit;
}

} // namespace

std::vector<TRegionRect> TPlasmaRegion::rects() const {
    std::vector<TRegionRect> result;
    result.reserve(static_cast<std::size_t>(FRegion.rectCount()));
    // QRegion keeps its rectangles in the same canonical y-x banded order.
    for (const QRect& r : FRegion)
        result.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    return result;
}

void TPlasmaRegion::assign(const TPlasmaRegion* source) {
    FRegion = source ? source->FRegion : QRegion();
}

void TPlasmaRegion::replaceFromData(const char* bytes, qsizetype count) {
    FRegion = QRegion();
    if (!bytes || count < kHeaderSize)
        return;
    if (readLe32(bytes) != kHeaderSize || readLe32(bytes + 4) != kRectangles)
        return;
    // C is read unsigned and checked against the bytes there are, so neither a
    // negative nor a huge count can make us read past them.
    const auto rectCount = static_cast<std::uint32_t>(readLe32(bytes + 8));
    if (std::int64_t{kHeaderSize} + std::int64_t{kRectSize} * rectCount != count)
        return;
    // The stored size of the list and the bounding box are derived values; the region
    // is the union of the rectangles.
    QRegion region;
    for (std::uint32_t i = 0; i < rectCount; ++i) {
        const char* at = bytes + kHeaderSize + std::int64_t{kRectSize} * i;
        const std::int32_t left = readLe32(at), top = readLe32(at + 4);
        const std::int32_t right = readLe32(at + 8), bottom = readLe32(at + 12);
        if (!inRange(left) || !inRange(top) || !inRange(right) || !inRange(bottom))
            return;
        if (left < right && top < bottom) // an empty rectangle adds nothing
            region += QRect(left, top, right - left, bottom - top);
    }
    FRegion = region;
}

QByteArray TPlasmaRegion::data() const {
    QByteArray out;
    if (FRegion.isEmpty())
        return out;
    const std::vector<TRegionRect> list = rects();
    const auto count = static_cast<std::int32_t>(list.size());
    const QRect box = FRegion.boundingRect();
    out.reserve(kHeaderSize + kRectSize * count);
    appendLe32(out, kHeaderSize);
    appendLe32(out, kRectangles);
    appendLe32(out, count);
    appendLe32(out, kRectSize * count);
    appendLe32(out, box.left());
    appendLe32(out, box.top());
    appendLe32(out, box.left() + box.width());
    appendLe32(out, box.top() + box.height());
    for (const TRegionRect& r : list) {
        appendLe32(out, r.left);
        appendLe32(out, r.top);
        appendLe32(out, r.right);
        appendLe32(out, r.bottom);
    }
    return out;
}

void TPlasmaRegion::readData(QIODevice& in) {
    char countBytes[4];
    if (in.read(countBytes, 4) != 4) {
        FRegion = QRegion();
        return;
    }
    const std::int32_t size = readLe32(countBytes);
    if (size <= 0) {
        FRegion = QRegion();
        return;
    }
    // Read in pieces, so a count far beyond the stored bytes costs no more memory than
    // the bytes there are.
    QByteArray buffer;
    constexpr qint64 kPiece = 64 * 1024;
    while (buffer.size() < size) {
        const qint64 want = std::min<qint64>(kPiece, size - buffer.size());
        const qsizetype had = buffer.size();
        buffer.resize(had + want);
        const qint64 got = in.read(buffer.data() + had, want);
        buffer.resize(had + std::max<qint64>(got, 0));
        if (got <= 0)
            break;
    }
    if (buffer.size() != size) {
        FRegion = QRegion();
        return;
    }
    replaceFromData(buffer.constData(), buffer.size());
}

void TPlasmaRegion::writeData(QIODevice& out) const {
    const QByteArray bytes = data();
    QByteArray block;
    appendLe32(block, static_cast<std::int32_t>(bytes.size()));
    block.append(bytes);
    out.write(block);
}
