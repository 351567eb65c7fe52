// Hand-drawn bitmap fonts for the lettering on the face, so the text is crisp at 1:1 and the
// output does not depend on which fonts the machine has.
#pragma once

#include <QImage>
#include <QRgb>

#include <string_view>

namespace skingen {

enum class TPixelFont {
    pfTiny,     // 3 x 5 capitals and digits: small labels
    pfSmall,    // 5 x 7: "MENU", "ON"
    pfWordmark, // 9 rows, 2-pixel strokes: the station name
};

int fontHeight(TPixelFont font);

// Width in pixels of text, with one blank column between letters (two for the wordmark).
int textWidth(TPixelFont font, std::string_view text);

// Calls plot(x, y) for every set pixel of text whose top-left corner is at (x, y). Letters
// the font lacks are a programming error and abort.
template <typename Plot>
void forEachTextPixel(TPixelFont font, std::string_view text, int x, int y, Plot plot);

// Draws text in a solid colour.
void drawText(QImage& img, TPixelFont font, std::string_view text, int x, int y, QRgb color);

// ---- implementation detail of the template above
struct TGlyph {
    char ch;
    int width;
    const char* rows; // height strings of width characters, '#' for a set pixel
};
const TGlyph& glyphOf(TPixelFont font, char ch);
int letterGap(TPixelFont font);

template <typename Plot>
void forEachTextPixel(TPixelFont font, std::string_view text, int x, int y, Plot plot) {
    const int h = fontHeight(font);
    for (char ch : text) {
        const TGlyph& g = glyphOf(font, ch);
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < g.width; ++col) {
                if (g.rows[row * g.width + col] == '#') {
                    plot(x + col, y + row);
                }
            }
        }
        x += g.width + letterGap(font);
    }
}

} // namespace skingen
