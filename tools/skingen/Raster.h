// Small pixel helpers shared by the drawing code. Colours are opaque QRgb unless a function
// says otherwise; blend weights run 0..256 (0 keeps the old colour, 256 takes the new one).
#pragma once

#include <QImage>
#include <QRgb>

#include <algorithm>
#include <cstdint>

namespace skingen {

inline QRgb rgb(int r, int g, int b) {
    return qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

inline QRgb lighten(QRgb c, int delta) {
    return rgb(qRed(c) + delta, qGreen(c) + delta, qBlue(c) + delta);
}

inline QRgb mix(QRgb a, QRgb b, int weight) {
    auto ch = [weight](int x, int y) { return x + ((y - x) * weight) / 256; };
    return rgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
}

// A well-mixed 32-bit hash of a pixel position: the seed of the brushed-metal grain.
inline std::uint32_t hash2(int x, int y, std::uint32_t seed) {
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Share of pixel (x, y) covered by a shape, in 0..256, from a 4 x 4 grid of samples;
// inside(fx, fy) takes continuous coordinates where pixel (x, y) spans [x, x + 1).
template <typename Inside> int coverage(Inside inside, int x, int y) {
    int hits = 0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            hits += inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0) ? 1 : 0;
        }
    }
    return hits * 16;
}

inline void blendPixel(QImage& img, int x, int y, QRgb c, int weight) {
    if (weight > 0 && img.rect().contains(x, y)) {
        img.setPixel(x, y, mix(img.pixel(x, y), c, weight));
    }
}

inline void fillRect(QImage& img, int x, int y, int w, int h, QRgb c) {
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            if (img.rect().contains(i, j)) {
                img.setPixel(i, j, c);
            }
        }
    }
}

} // namespace skingen
