// The window outline: the rectangles that cut the 202 x 122 skin to its shape, and their
// stored form, a 4-byte count followed by Windows RGNDATA (32-byte header, then 16 bytes per
// rectangle), all little-endian signed 32-bit. Right and bottom edges are exclusive.
#pragma once

#include <QByteArray>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skingen {

struct TRgnRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0; // right, bottom exclusive

    bool operator==(const TRgnRect&) const = default;
};

struct TRgnData {
    std::int32_t headerBytes = 0;
    std::int32_t type = 0;
    std::int32_t count = 0;
    std::int32_t rectBytes = 0;
    TRgnRect bounds;
    std::vector<TRgnRect> rects;
};

// The outline of the player, in horizontal bands from top to bottom, left to right within
// a band; rows that cover the same columns share one band.
std::vector<TRgnRect> outlineRects();

// True when the pixel (x, y) lies in the union of the rectangles.
bool insideRects(const std::vector<TRgnRect>& rects, int x, int y);

// The stored "Data": 4-byte byte count N, then N bytes of RGNDATA.
QByteArray encodeOutline(const std::vector<TRgnRect>& rects);

// Parses stored "Data"; nullopt when the bytes are short, the count disagrees with the
// header or the rectangle list does not fit.
std::optional<TRgnData> decodeOutline(const QByteArray& data);

// Checks everything the player relies on about its outline: the byte layout, 50 rectangles
// in proper band order, the bounding box (0, 0)-(201, 112), full width in rows 0..42, a
// short middle strip in the lowest four rows, and every control inside the union. Returns
// the list of faults, empty when the outline is sound.
std::vector<std::string> checkOutline(const QByteArray& data);

} // namespace skingen
