/*
 * Builds the whole bitmap in memory by appending: two helpers write the header fields in
 * little-endian order whatever the host, then the pixel rows follow, so the sequence of calls is
 * itself the byte layout.
 */
#include "Bmp24.h"

#include <QtEndian>

namespace skingen {

namespace {

void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray encodeBmp24(const QImage& image) {
    // One known 32-bit layout, so that each scan line can be read as QRgb below.
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    const int w = src.width();
    const int h = src.height();
    // Rounds up to a multiple of 4: width 5 gives 15 + 3 = 18, masked to 16, so one padding byte.
    const int rowBytes = (w * 3 + 3) & ~3;
    const quint32 pixelBytes = quint32(rowBytes) * quint32(h);
    constexpr quint32 headerBytes = 14 + 40;
    constexpr quint32 pixelsPerMetre = 3780; // 96 dpi

    QByteArray out;
    out.reserve(int(headerBytes + pixelBytes));
    out.append("BM", 2);
    put32(out, headerBytes + pixelBytes);
    put32(out, 0); // reserved
    // Offset of the first pixel byte from the start of the output.
    put32(out, headerBytes);
    put32(out, 40); // BITMAPINFOHEADER
    put32(out, quint32(w));
    put32(out, quint32(h)); // positive: rows stored bottom-up
    put16(out, 1);          // planes
    put16(out, 24);         // bits per pixel
    put32(out, 0);          // BI_RGB, uncompressed
    put32(out, pixelBytes);
    put32(out, pixelsPerMetre);
    put32(out, pixelsPerMetre);
    put32(out, 0); // no palette
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Stored blue first, the reverse of the usual RGB order.
            out.append(char(qBlue(line[x])));
            out.append(char(qGreen(line[x])));
            out.append(char(qRed(line[x])));
        }
        for (int pad = w * 3; pad < rowBytes; ++pad) {
            out.append('\0');
        }
    }
    return out;
}

} // namespace skingen
