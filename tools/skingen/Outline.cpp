// The outline is built row by row from a profile (left and right edge of each row), then
// rows with equal spans are merged into bands, the way the window system stores a region.
#include "Outline.h"

#include "SkinLayout.h"

#include <QtEndian>

#include <array>

namespace skingen {

namespace {

constexpr int HeadRows = 43;    // rows 0..42 span the full 201 columns
constexpr int FullWidth = 201;  // the skin's last column never shows
constexpr int BodyBottom = 108; // rows 43..107 form the body with the slanted right side
constexpr int OutlineBottom = 112;
constexpr int FootLeft = 40; // rows 108..111: the foot, a short strip under the analyser
constexpr int FootRight = 80;

// Right edge (exclusive) of a body row. Under the head the edge turns in through a short
// concave curve and then runs down as a straight slant, about 36 degrees off vertical; the
// slant stays clear of the ON button (rows up to 52, columns up to 153).
int bodyRight(int y) {
    static constexpr std::array<int, 2> curve{170, 167}; // rows 43, 44
    if (y < HeadRows + int(curve.size())) {
        return curve[y - HeadRows];
    }
    constexpr int y0 = 45, x0 = 164, y1 = 107, x1 = 119;
    return x0 - ((y - y0) * (x0 - x1) + (y1 - y0) / 2) / (y1 - y0);
}

struct TSpan {
    int left, right;
    bool operator==(const TSpan&) const = default;
};

TSpan rowSpan(int y) {
    if (y < HeadRows) {
        return {0, FullWidth};
    }
    if (y < BodyBottom) {
        return {0, bodyRight(y)};
    }
    return {FootLeft, FootRight};
}

void putInt(QByteArray& out, std::int32_t v) {
    char b[4];
    qToLittleEndian<std::int32_t>(v, b);
    out.append(b, 4);
}

void putRect(QByteArray& out, const TRgnRect& r) {
    putInt(out, r.left);
    putInt(out, r.top);
    putInt(out, r.right);
    putInt(out, r.bottom);
}

std::int32_t getInt(const QByteArray& in, qsizetype offset) {
    return qFromLittleEndian<std::int32_t>(in.constData() + offset);
}

} // namespace

std::vector<TRgnRect> outlineRects() {
    std::vector<TRgnRect> rects;
    int bandTop = 0;
    TSpan span = rowSpan(0);
    for (int y = 1; y <= OutlineBottom; ++y) {
        const bool last = y == OutlineBottom;
        if (last || !(rowSpan(y) == span)) {
            rects.push_back({span.left, bandTop, span.right, y});
            if (!last) {
                bandTop = y;
                span = rowSpan(y);
            }
        }
    }
    return rects;
}

bool insideRects(const std::vector<TRgnRect>& rects, int x, int y) {
    for (const TRgnRect& r : rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return true;
        }
    }
    return false;
}

QByteArray encodeOutline(const std::vector<TRgnRect>& rects) {
    TRgnRect bounds{};
    if (!rects.empty()) {
        bounds = rects.front();
        for (const TRgnRect& r : rects) {
            bounds.left = std::min(bounds.left, r.left);
            bounds.top = std::min(bounds.top, r.top);
            bounds.right = std::max(bounds.right, r.right);
            bounds.bottom = std::max(bounds.bottom, r.bottom);
        }
    }
    const auto count = std::int32_t(rects.size());
    QByteArray out;
    putInt(out, 32 + 16 * count);
    putInt(out, 32);
    putInt(out, 1);
    putInt(out, count);
    putInt(out, 16 * count);
    putRect(out, bounds);
    for (const TRgnRect& r : rects) {
        putRect(out, r);
    }
    return out;
}

std::optional<TRgnData> decodeOutline(const QByteArray& data) {
    if (data.size() < 4 + 32) {
        return std::nullopt;
    }
    const std::int32_t n = getInt(data, 0);
    if (n < 32 || n != data.size() - 4) {
        return std::nullopt;
    }
    TRgnData rgn;
    rgn.headerBytes = getInt(data, 4);
    rgn.type = getInt(data, 8);
    rgn.count = getInt(data, 12);
    rgn.rectBytes = getInt(data, 16);
    rgn.bounds = {getInt(data, 20), getInt(data, 24), getInt(data, 28), getInt(data, 32)};
    if (rgn.headerBytes != 32 || rgn.count < 0 || rgn.rectBytes != 16 * rgn.count ||
        n != 32 + rgn.rectBytes) {
        return std::nullopt;
    }
    for (std::int32_t i = 0; i < rgn.count; ++i) {
        const qsizetype at = 36 + 16 * qsizetype(i);
        rgn.rects.push_back(
            {getInt(data, at), getInt(data, at + 4), getInt(data, at + 8), getInt(data, at + 12)});
    }
    return rgn;
}

std::vector<std::string> checkOutline(const QByteArray& data) {
    std::vector<std::string> faults;
    auto fail = [&faults](std::string text) { faults.push_back(std::move(text)); };

    if (data.size() != 836) {
        fail("outline is " + std::to_string(data.size()) + " bytes, not 836");
    }
    const std::optional<TRgnData> rgn = decodeOutline(data);
    if (!rgn) {
        fail("outline bytes do not parse as count + RGNDATA");
        return faults;
    }
    if (getInt(data, 0) != 832 || rgn->type != 1 || rgn->count != 50 || rgn->rectBytes != 800) {
        fail("header is not N 832, type 1, 50 rectangles, 800 bytes");
    }
    if (!(rgn->bounds == TRgnRect{0, 0, 201, 112})) {
        fail("bounding box is not (0, 0)-(201, 112)");
    }

    // Band order: rectangles of one band share top and bottom, lie left to right without
    // touching, and each band starts where the previous one ended or below.
    TRgnRect box{SkinWidth, SkinHeight, 0, 0};
    for (std::size_t i = 0; i < rgn->rects.size(); ++i) {
        const TRgnRect& r = rgn->rects[i];
        if (r.left >= r.right || r.top >= r.bottom) {
            fail("rectangle " + std::to_string(i) + " is empty");
        }
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
        if (i == 0) {
            continue;
        }
        const TRgnRect& p = rgn->rects[i - 1];
        const bool sameBand = r.top == p.top && r.bottom == p.bottom;
        if (sameBand ? r.left <= p.right : r.top < p.bottom) {
            fail("rectangle " + std::to_string(i) + " breaks the band order");
        }
    }
    if (!(box == rgn->bounds)) {
        fail("bounding box differs from the union of the rectangles");
    }

    const std::vector<TRgnRect>& rects = rgn->rects;
    for (int y = 0; y < HeadRows; ++y) {
        for (int x = 0; x < FullWidth; ++x) {
            if (!insideRects(rects, x, y)) {
                fail("row " + std::to_string(y) + " is not full width");
                break;
            }
        }
    }
    for (int y = OutlineBottom - 4; y < OutlineBottom; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < SkinWidth; ++x) {
            if (insideRects(rects, x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first <= 0 || last >= FullWidth - 1 || last - first + 1 > SkinWidth / 3) {
            fail("row " + std::to_string(y) + " is not a short strip in the middle");
        }
    }

    struct TControl {
        const char* name;
        QRect rect;
    };
    for (const TControl& c : {TControl{"btnON", OnButtonRect}, TControl{"btnMenu", MenuLabelRect},
                              TControl{"VolMask", GaugeRect}, TControl{"Panel1", AnalyserRect},
                              TControl{"Panel2", ReadoutRect}}) {
        bool inside = true;
        for (int y = c.rect.top(); y <= c.rect.bottom() && inside; ++y) {
            for (int x = c.rect.left(); x <= c.rect.right() && inside; ++x) {
                inside = insideRects(rects, x, y);
            }
        }
        if (!inside) {
            fail(std::string(c.name) + " is not inside the outline");
        }
    }
    return faults;
}

} // namespace skingen
