#pragma once
// The outline of the skin window: a region kept as its y-x banded rectangles, with the
// stored "Data" form of it.
//
// "Data" layout, little-endian:
//   int32 N          bytes that follow; 0 or less: no region, nothing follows
//   int32 32         header size
//   int32 1          type: rectangles
//   int32 C          number of rectangles
//   int32 16*C       size of the rectangle list
//   int32 x4         bounding box: left, top, right, bottom
//   C x int32 x4     rectangles: left, top, right, bottom (right and bottom exclusive)
// so N = 32 + 16*C. Rectangles are written in bands from top to bottom, left to right
// within a band, each band's spans merged and equal neighbouring bands joined: the
// canonical form of a region, which data written this way reads back to unchanged.
//
// Data that cannot be a region (short, wrong header, a count that does not match N,
// coordinates beyond +-2^27) leaves the mask empty; reading never goes past the bytes
// given. A region without rectangles is no region: it is stored as four zero bytes.
//
// UI thread only, like the window it shapes.

#include <QByteArray>
#include <QRegion>

#include <cstdint>
#include <vector>

class QIODevice;

// One stored rectangle, right and bottom exclusive.
struct TRegionRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const TRegionRect&) const = default;
};

class TPlasmaRegion {
public:
    TPlasmaRegion() = default;

    bool isEmpty() const { return FRegion.isEmpty(); }
    // The region to apply to a window; empty for no region.
    const QRegion& region() const { return FRegion; }
    // The rectangles in stored (banded) order.
    std::vector<TRegionRect> rects() const;

    // Replace by a copy of the given region (empty: no region).
    void setRegion(const QRegion& value) { FRegion = value; }
    // Replace by a copy of another mask's region; nullptr empties the mask.
    void assign(const TPlasmaRegion* source);
    // Replace from region data (the bytes after N); bad data empties the mask.
    void replaceFromData(const char* bytes, qsizetype count);
    // The region data (the bytes after N); empty for no region.
    QByteArray data() const;

    // Reads N and then N bytes, or as many as there are; anything unusable empties the
    // mask. Leaves the device after the block.
    void readData(QIODevice& in);
    void writeData(QIODevice& out) const;

private:
    QRegion FRegion;
};
