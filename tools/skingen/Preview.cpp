#include "Preview.h"

#include "Outline.h"
#include "PixelFont.h"
#include "Raster.h"
#include "SkinLayout.h"

#include <QPainter>

namespace skingen {

namespace {

// The loop runs over the size of the target rectangle, so the piece must be at least that large.
void overlay(QImage& dst, const QImage& piece, const QRect& at) {
    for (int y = 0; y < at.height(); ++y) {
        for (int x = 0; x < at.width(); ++x) {
            dst.setPixel(at.x() + x, at.y() + y, piece.pixel(x, y));
        }
    }
}

// What the program draws into the displays while playing, roughly: bars in the analyser,
// the play time in the readout.
void sampleDisplays(QImage& img) {
    static constexpr int heights[12] = {14, 21, 18, 12, 16, 9, 11, 7, 8, 5, 4, 2};
    const QRect a = AnalyserRect;
    for (int i = 0; i < 12; ++i) {
        // The white peak mark floats three empty rows above its bar. The tallest bar, 21 of 26
        // rows, puts it on row 80, one below the window's top.
        const int h = heights[i];
        fillRect(img, a.x() + 7 * i + 2, a.y() + a.height() - h, 4, h, rgb(174, 182, 186));
        fillRect(img, a.x() + 7 * i + 2, a.y() + a.height() - h - 4, 4, 1, rgb(255, 255, 255));
    }
    const QRect r = ReadoutRect;
    drawText(img, TPixelFont::pfSmall, "00:42",
             r.x() + (r.width() - textWidth(TPixelFont::pfSmall, "00:42")) / 2, r.y() + 2,
             rgb(255, 255, 255));
}

QImage cutAndZoom(const QImage& face, const std::vector<TRgnRect>& rects, int zoom) {
    QImage out(face.width() * zoom, face.height() * zoom, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            // Integer division repeats each face pixel zoom times: at zoom 3, output columns 3 to
            // 5 all read face column 1.
            const int fx = x / zoom, fy = y / zoom;
            QRgb c = face.pixel(fx, fy);
            if (!insideRects(rects, fx, fy)) {
                // The squares are measured in output pixels, so they stay 6 wide at any zoom.
                c = ((x / 6 + y / 6) % 2) ? rgb(205, 205, 205) : rgb(240, 240, 240);
            }
            out.setPixel(x, y, c);
        }
    }
    return out;
}

} // namespace

QImage makePreview(const TSkinArt& art, int zoom) {
    const std::optional<TRgnData> rgn = decodeOutline(art.outline);
    const std::vector<TRgnRect> rects = rgn ? rgn->rects : std::vector<TRgnRect>{};

    QImage lit = art.skin.copy();
    overlay(lit, art.onHover, OnButtonRect);
    overlay(lit, art.menuHover, MenuLabelRect);
    overlay(lit, art.volumeLit, GaugeRect);
    overlay(lit, art.recordMark, RecordMarkRect);
    sampleDisplays(lit);

    const QImage a = cutAndZoom(art.skin, rects, zoom);
    const QImage b = cutAndZoom(lit, rects, zoom);
    const int gap = 4 * zoom;
    const int iconRow = gap + 64 + gap; // the icons at 1:1, then 16 x zoom and 32 x 2
    QImage out(a.width() * 2 + gap, a.height() + iconRow, QImage::Format_RGB32);
    out.fill(rgb(240, 240, 240));
    QPainter p(&out);
    p.drawImage(0, 0, a);
    p.drawImage(a.width() + gap, 0, b);
    const int y = a.height() + gap;
    const QImage& icon16 = art.icons.at(16);
    const QImage& icon32 = art.icons.at(32);
    p.drawImage(gap, y, icon16);
    p.drawImage(2 * gap + 16, y, icon32);
    p.drawImage(3 * gap + 48, y, icon16.scaled(16 * zoom, 16 * zoom));
    p.drawImage(4 * gap + 48 + 16 * zoom, y, icon32.scaled(64, 64));
    p.end();
    return out;
}

} // namespace skingen
