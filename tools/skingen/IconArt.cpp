// The icon is drawn in a 16-unit design space and scaled to each size (16 to 256 px, all
// multiples of 16, so the tile and face edges fall on whole pixels), with 4 x 4 coverage
// sampling for the rounded corners and the diagonal strokes; the vertical stroke's edges are
// put on whole pixels, so it stays sharp at every size.
#include "IconArt.h"

#include "Raster.h"

#include <cmath>

namespace skingen {

namespace {

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
    t = std::clamp(t, 0.0, 1.0);
    const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

// Inside the square from inset to 16 - inset (design units), its corners rounded to radius r.
bool inRoundedSquare(double u, double v, double inset, double r) {
    const double lo = inset + r, hi = 16.0 - inset - r;
    const double du = u < lo ? lo - u : (u > hi ? u - hi : 0.0);
    const double dv = v < lo ? lo - v : (v > hi ? v - hi : 0.0);
    return u >= inset && u <= 16.0 - inset && v >= inset && v <= 16.0 - inset &&
           du * du + dv * dv <= r * r;
}

} // namespace

QImage drawIcon(int size) {
    const double s = size / 16.0; // design units to pixels
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);

    // Rounded square over the whole icon, corner radius 3 units; the face one unit in from
    // every side, its corners on the same centres.
    auto tile = [s](double x, double y) { return inRoundedSquare(x / s, y / s, 0.0, 3.0); };
    auto inner = [s](double x, double y) { return inRoundedSquare(x / s, y / s, 1.0, 2.0); };
    const double stemRight = std::floor(6.5 * s); // whole pixels: 2 at 16 px, 5 at 32, 7 at 48
    auto letter = [s, stemRight](double x, double y) {
        const double u = x / s, v = y / s;
        const bool stem = u >= 4.0 && x < stemRight && v >= 3.0 && v < 13.0;
        const double half = 1.15;
        const bool upper = segmentDistance(u, v, 6.0, 8.6, 11.3, 3.4) <= half;
        const bool lower = segmentDistance(u, v, 7.2, 7.6, 11.6, 12.4) <= half;
        const bool clipped = v >= 3.0 && v < 13.0 && u < 12.5;
        return stem || ((upper || lower) && clipped);
    };

    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int edge = coverage(tile, x, y);
            if (edge == 0) {
                continue;
            }
            // Dark rim, graphite face lighter at the top, amber letter.
            QRgb c = rgb(18, 19, 22);
            const int face = coverage(inner, x, y);
            const QRgb faceColor =
                mix(rgb(84, 89, 97), rgb(38, 41, 46), 256 * y / std::max(1, size - 1));
            c = mix(c, faceColor, face);
            const int ink = coverage(letter, x, y);
            const QRgb inkColor = mix(rgb(255, 206, 128), rgb(240, 140, 30), 256 * y / size);
            c = mix(c, inkColor, ink);
            const int alpha = std::min(255, edge);
            img.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
        }
    }
    return img;
}

} // namespace skingen
