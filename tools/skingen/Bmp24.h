// Writes a QImage as an uncompressed 24-bit Windows bitmap (BITMAPFILEHEADER +
// BITMAPINFOHEADER, bottom-up rows padded to 4 bytes). Written by hand so the format is
// exactly that, whatever Qt's own writer would choose.
#pragma once

#include <QByteArray>
#include <QImage>

namespace skingen {

QByteArray encodeBmp24(const QImage& image);

} // namespace skingen
