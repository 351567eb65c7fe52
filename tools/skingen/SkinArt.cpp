// The face: brushed graphite body cut to the outline, bevelled along its edge, with the
// wordmark and a speaker grille in the upper left, the ON button in the middle, the readout
// window to the right, and below them the volume gauge, the menu label and the analyser
// window; vent slots follow the slanted right side. Warm amber is the one accent colour: it
// is what lights up under the pointer and in the gauge.
#include "SkinArt.h"

#include "IconArt.h"
#include "Outline.h"
#include "PixelFont.h"
#include "Raster.h"
#include "SkinLayout.h"

#include <cmath>
#include <vector>

namespace skingen {

namespace {

const QRgb Amber = rgb(255, 168, 48);
const QRgb AmberLight = rgb(255, 214, 150);
const QRgb EngraveDark = rgb(26, 28, 31);
const QRgb PrintGrey = rgb(150, 156, 165);
const QRgb RecordRed = rgb(236, 52, 40);

class TFace {
public:
    TFace() : FImage(SkinWidth, SkinHeight, QImage::Format_RGB32), FRects(outlineRects()) {
        FImage.fill(rgb(0, 0, 0));
    }

    QImage& image() { return FImage; }
    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && x < SkinWidth && y < SkinHeight && insideRects(FRects, x, y);
    }
    QRgb at(int x, int y) const { return FImage.pixel(x, y); }
    void set(int x, int y, QRgb c) {
        if (inside(x, y)) {
            FImage.setPixel(x, y, c);
        }
    }
    void add(int x, int y, int delta) {
        if (inside(x, y)) {
            FImage.setPixel(x, y, lighten(FImage.pixel(x, y), delta));
        }
    }
    void blend(int x, int y, QRgb c, int weight) {
        if (inside(x, y)) {
            blendPixel(FImage, x, y, c, weight);
        }
    }

private:
    QImage FImage;
    std::vector<TRgnRect> FRects;
};

// Graphite with fine horizontal brushing: a per-row offset, streaks that drift along the
// row over 16-pixel cells, and a little per-pixel grain. A touch lighter at the top.
QRgb bodyColor(int x, int y) {
    const int base = 63 - y * 12 / SkinHeight;
    const int row = int(hash2(0, y, 11) % 5) - 2;
    const int cell = x / 16, t = x % 16;
    const int a = int(hash2(cell, y, 23) % 7) - 3;
    const int b = int(hash2(cell + 1, y, 23) % 7) - 3;
    const int streak = (a * (16 - t) + b * t) / 16;
    const int grain = int(hash2(x, y, 37) % 3) - 1;
    const int v = base + row + streak + grain;
    return rgb(v - 4, v, v + 6);
}

void drawBody(TFace& f) {
    for (int y = 0; y < SkinHeight; ++y) {
        for (int x = 0; x < SkinWidth; ++x) {
            f.set(x, y, bodyColor(x, y));
        }
    }
    // A soft sheen under the top edge.
    static constexpr int sheen[] = {0, 12, 7, 4, 2, 1};
    for (int y = 1; y < 6; ++y) {
        for (int x = 0; x < SkinWidth; ++x) {
            f.add(x, y, sheen[y]);
        }
    }
    // Bevel along the outline: lit from the top left. The outer ring is strong, the ring
    // inside it soft, so the slanted side reads as a rounded edge.
    const QImage before = f.image().copy();
    auto out = [&f](int x, int y) { return !f.inside(x, y); };
    for (int y = 0; y < SkinHeight; ++y) {
        for (int x = 0; x < SkinWidth; ++x) {
            if (out(x, y)) {
                continue;
            }
            const QRgb c = before.pixel(x, y);
            if (out(x, y - 1)) {
                f.set(x, y, lighten(c, 70));
            } else if (out(x - 1, y)) {
                f.set(x, y, lighten(c, 40));
            } else if (out(x, y + 1) || out(x + 1, y)) {
                f.set(x, y, rgb(18, 19, 22));
            } else if (out(x, y - 2)) {
                f.set(x, y, lighten(c, 22));
            } else if (out(x - 2, y)) {
                f.set(x, y, lighten(c, 12));
            } else if (out(x, y + 2) || out(x + 2, y) || out(x + 1, y + 1)) {
                f.set(x, y, lighten(c, -16));
            }
        }
    }
}

// A window sunk into the body: two rings around rect, shadow on the top and left sides,
// light on the bottom and right; the outer ring is shaded from the body so the grain runs on.
void drawRecess(TFace& f, const QRect& r, QRgb fill) {
    for (int ring = 2; ring >= 1; --ring) {
        const QRect o = r.adjusted(-ring, -ring, ring, ring);
        for (int y = o.top(); y <= o.bottom(); ++y) {
            for (int x = o.left(); x <= o.right(); ++x) {
                if (r.adjusted(-ring + 1, -ring + 1, ring - 1, ring - 1).contains(x, y)) {
                    continue;
                }
                const bool lit = y == o.bottom() || x == o.right();
                const bool corner =
                    (x == o.right() && y == o.top()) || (x == o.left() && y == o.bottom());
                QRgb c;
                if (ring == 2) {
                    c = lighten(f.at(x, y), corner ? 0 : (lit ? 34 : -24));
                } else {
                    c = corner ? rgb(40, 43, 47) : (lit ? rgb(82, 87, 94) : rgb(12, 13, 15));
                }
                f.set(x, y, c);
            }
        }
    }
    fillRect(f.image(), r.x(), r.y(), r.width(), r.height(), fill);
}

void drawScrew(TFace& f, int cx, int cy) {
    // A round screw head about 5 pixels across, domed (lit from the top left), with a
    // diagonal slot and a soft shadow to the lower right.
    const double mx = cx + 0.5, my = cy + 0.5;
    auto head = [mx, my](double x, double y) {
        return (x - mx) * (x - mx) + (y - my) * (y - my) <= 2.7 * 2.7;
    };
    auto shadow = [&head](double x, double y) { return head(x - 0.8, y - 0.8); };
    auto slot = [mx, my, &head](double x, double y) {
        return head(x, y) && std::abs((x - mx) + (y - my)) <= 0.55;
    };
    for (int y = cy - 3; y <= cy + 4; ++y) {
        for (int x = cx - 3; x <= cx + 4; ++x) {
            f.blend(x, y, rgb(16, 17, 19), coverage(shadow, x, y) / 2);
            const int t = std::clamp(128 + ((x - cx) + (y - cy)) * 26, 0, 256);
            f.blend(x, y, mix(rgb(168, 174, 182), rgb(70, 74, 80), t), coverage(head, x, y));
            f.blend(x, y, rgb(30, 32, 35), coverage(slot, x, y));
        }
    }
}

// Small print on the metal, in a muted grey.
void print(TFace& f, TPixelFont font, std::string_view text, int x, int y) {
    forEachTextPixel(font, text, x, y, [&f](int px, int py) { f.set(px, py, rgb(118, 124, 133)); });
}

void drawBrand(TFace& f) {
    // The wordmark, raised silver with a shadow, centred over the grille.
    const int w = textWidth(TPixelFont::pfWordmark, "KESTROVA");
    const int x = (OnButtonRect.x() - w) / 2 + 1;
    const int y = 9;
    forEachTextPixel(TPixelFont::pfWordmark, "KESTROVA", x + 1, y + 1,
                     [&f](int px, int py) { f.set(px, py, rgb(22, 23, 26)); });
    forEachTextPixel(TPixelFont::pfWordmark, "KESTROVA", x, y, [&f, y](int px, int py) {
        const int row = py - y; // 0..8: brighter towards the top
        f.set(px, py, rgb(214 - 7 * row, 219 - 7 * row, 226 - 6 * row));
    });
    // An amber rule under it and the tag line.
    for (int i = x; i < x + w; ++i) {
        f.set(i, y + 12, Amber);
        f.set(i, y + 13, rgb(70, 48, 24));
    }
    const char* const tag = "INTERNET RADIO";
    print(f, TPixelFont::pfTiny, tag, x + (w - textWidth(TPixelFont::pfTiny, tag)) / 2, y + 17);
}

void drawGrille(TFace& f) {
    // Perforated speaker grille: 2 x 2 holes on a 4-pixel pitch, each with its shadow and lip.
    for (int y = 36; y <= 52; y += 4) {
        for (int x = 10; x <= 90; x += 4) {
            f.set(x, y, rgb(10, 11, 12));
            f.set(x + 1, y, rgb(16, 17, 19));
            f.set(x, y + 1, rgb(20, 21, 24));
            f.set(x + 1, y + 1, rgb(30, 32, 36));
            f.add(x + 2, y + 1, 10);
            f.add(x + 1, y + 2, 22);
            f.add(x + 2, y + 2, 14);
        }
    }
}

// The outermost ring of a button well is part of the body: shaded from the body pixel, the
// same in the normal and the lit look, so a hover picture blends into the face around it.
void drawWellRim(TFace& f, const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool edge = x == r.left() || x == r.right() || y == r.top() || y == r.bottom();
            if (!edge) {
                continue;
            }
            const bool lit = y == r.bottom() || x == r.right();
            f.set(x, y, lighten(f.at(x, y), lit ? 30 : -26));
        }
    }
}

void drawOnButton(TFace& f, bool lit) {
    const QRect r = OnButtonRect;
    const int ox = r.x(), oy = r.y();
    const int w = r.width(), h = r.height();
    drawWellRim(f, r);

    // The well between rim and cap: dark, glowing amber when lit.
    for (int v = 1; v < h - 1; ++v) {
        for (int u = 1; u < w - 1; ++u) {
            QRgb c = rgb(17, 18, 21);
            if (lit) {
                c = mix(rgb(96, 58, 18), rgb(150, 92, 30), 256 * (h - v) / h);
            }
            f.set(ox + u, oy + v, c);
        }
    }
    // The cap: u 2..w-3, v 2..h-3, corners rounded off by one pixel.
    const int u0 = 2, u1 = w - 3, v0 = 2, v1 = h - 3;
    for (int v = v0; v <= v1; ++v) {
        for (int u = u0; u <= u1; ++u) {
            const bool corner = (u == u0 || u == u1) && (v == v0 || v == v1);
            if (corner) {
                continue;
            }
            QRgb c = mix(rgb(86, 91, 98), rgb(52, 55, 60), 256 * (v - v0) / (v1 - v0));
            c = lighten(c, int(hash2(u, v, 51) % 3) - 1);
            if (v == v0) {
                c = rgb(142, 148, 156);
            } else if (v == v1) {
                c = rgb(30, 32, 35);
            } else if (u == u0) {
                c = lighten(c, 22);
            } else if (u == u1) {
                c = lighten(c, -18);
            } else if (v == v0 + 1) {
                c = lighten(c, 10);
            }
            f.set(ox + u, oy + v, c);
        }
    }

    // The power symbol and "ON": coverage per pixel of the cap.
    const double cx = w / 2.0, cy = 17.5;
    auto symbol = [cx, cy](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        const bool ring = d >= 5.7 && d <= 8.4 && !(dy < 0 && std::abs(dx) < 3.6);
        const bool bar = std::abs(dx) <= 1.5 && y >= 7.0 && y <= 17.0;
        return ring || bar;
    };
    std::vector<int> cover(std::size_t(w * h), 0);
    for (int v = v0 + 1; v < v1; ++v) {
        for (int u = u0 + 1; u < u1; ++u) {
            cover[std::size_t(v * w + u)] = coverage(symbol, u, v);
        }
    }
    const int tw = textWidth(TPixelFont::pfSmall, "ON");
    forEachTextPixel(TPixelFont::pfSmall, "ON", (w - tw) / 2, 28,
                     [&cover, w](int u, int v) { cover[std::size_t(v * w + u)] = 256; });

    auto covered = [&](int u, int v) {
        return (u < 0 || v < 0 || u >= w || v >= h) ? 0 : cover[std::size_t(v * w + u)];
    };
    for (int v = v0 + 1; v < v1; ++v) {
        for (int u = u0 + 1; u < u1; ++u) {
            const int c = covered(u, v);
            if (lit) {
                // Glow: the strongest coverage within two pixels, fading with distance.
                int glow = 0;
                for (int dv = -2; dv <= 2; ++dv) {
                    for (int du = -2; du <= 2; ++du) {
                        const int dist = std::abs(du) + std::abs(dv);
                        glow = std::max(glow, covered(u + du, v + dv) * (5 - dist) / 8);
                    }
                }
                f.blend(ox + u, oy + v, rgb(255, 140, 30), glow * 3 / 4);
                f.blend(ox + u, oy + v, Amber, c);
                if (c > 128 && covered(u, v - 1) < 128) {
                    f.blend(ox + u, oy + v, AmberLight, c / 2);
                }
            } else {
                // Engraved: light lip below the cut, the cut itself dark.
                f.blend(ox + u, oy + v, rgb(120, 126, 134), covered(u, v - 1) * 3 / 8);
                f.blend(ox + u, oy + v, rgb(30, 32, 35), c);
            }
        }
    }
}

void drawMenuLabel(TFace& f, bool lit) {
    const QRect r = MenuLabelRect;
    const int ox = r.x(), oy = r.y();
    const int w = r.width(), h = r.height();
    drawWellRim(f, r);
    for (int v = 1; v < h - 1; ++v) {
        for (int u = 1; u < w - 1; ++u) {
            QRgb c = lit ? rgb(46, 40, 34) : rgb(33, 35, 39);
            if (v == 1) {
                c = lighten(c, -14);
            } else if (v == h - 2) {
                c = lighten(c, 8);
            }
            f.set(ox + u, oy + v, c);
        }
    }
    const int tw = textWidth(TPixelFont::pfSmall, "MENU");
    const int tx = (w - tw) / 2, ty = 3;
    if (lit) {
        // A warm glow around the letters: each plate pixel takes the nearest letter's light,
        // fading over two pixels.
        std::vector<int> ink(std::size_t(w * h), 0);
        forEachTextPixel(TPixelFont::pfSmall, "MENU", tx, ty,
                         [&ink, w](int u, int v) { ink[std::size_t(v * w + u)] = 1; });
        for (int v = 2; v < h - 2; ++v) {
            for (int u = 2; u < w - 2; ++u) {
                int glow = 0;
                for (int dv = -2; dv <= 2; ++dv) {
                    for (int du = -2; du <= 2; ++du) {
                        const int uu = u + du, vv = v + dv;
                        if (uu >= 0 && vv >= 0 && uu < w && vv < h &&
                            ink[std::size_t(vv * w + uu)] != 0) {
                            glow = std::max(glow, 3 - std::abs(du) - std::abs(dv));
                        }
                    }
                }
                f.blend(ox + u, oy + v, rgb(255, 140, 30), glow * 16);
            }
        }
    }
    drawText(f.image(), TPixelFont::pfSmall, "MENU", ox + tx, oy + ty, lit ? Amber : PrintGrey);
    // Indicator dots at both ends.
    for (int side : {5, w - 7}) {
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                const QRgb dot = lit ? (j == 0 ? AmberLight : Amber) : rgb(18, 19, 21);
                f.set(ox + side + i, oy + 5 + j, dot);
            }
        }
    }
}

void drawGauge(TFace& f, bool lit) {
    const QRect r = GaugeRect;
    for (int k = 1; k <= GaugeBars; ++k) {
        const int barHeight = GaugeBarHeights[k - 1];
        for (int v = r.height() - barHeight; v < r.height(); ++v) {
            for (int u = gaugeBarLeft(k); u < gaugeBarLeft(k) + 3; ++u) {
                QRgb c;
                if (lit) {
                    c = v == r.height() - barHeight ? AmberLight : rgb(255, 178 - v, 70 - 2 * v);
                } else {
                    c = v == r.height() - barHeight ? rgb(14, 15, 17) : rgb(25, 27, 30);
                }
                f.set(r.x() + u, r.y() + v, c);
            }
        }
    }
    print(f, TPixelFont::pfTiny, "VOL", r.x() + 1, r.y() - 8);
}

void drawVents(TFace& f) {
    // Slots parallel to the slanted side, the same 45-over-62 slope as the outline.
    auto edge = [](double y) { return 164.0 - (y - 45.0) * 45.0 / 62.0; };
    for (int slot = 0; slot < 3; ++slot) {
        const double d = 13.0 + 5.0 * slot;
        auto inSlot = [&](double x, double y) {
            const double e = edge(y) - x;
            return e >= d && e <= d + 1.7 && y >= 58.0 && y <= 96.0;
        };
        auto inLip = [&](double x, double y) { return y <= 96.0 && inSlot(x + 1.0, y - 1.0); };
        for (int y = 56; y < 99; ++y) {
            for (int x = 96; x < 160; ++x) {
                f.blend(x, y, lighten(f.at(x, y), 30), coverage(inLip, x, y));
                f.blend(x, y, rgb(12, 13, 15), coverage(inSlot, x, y));
            }
        }
    }
}

void drawFoot(TFace& f) {
    // The strip under the body: a darker rubber foot with grip ridges.
    for (int y = 108; y < 112; ++y) {
        for (int x = 0; x < SkinWidth; ++x) {
            if (!f.inside(x, y)) {
                continue;
            }
            QRgb c = y == 108 ? rgb(20, 21, 24) : rgb(38, 40, 44);
            if (y > 108 && x % 3 == 0) {
                c = rgb(50, 53, 58);
            }
            if (y == 111 || !f.inside(x + 1, y)) {
                c = rgb(16, 17, 19);
            } else if (!f.inside(x - 1, y)) {
                c = rgb(58, 61, 66);
            }
            f.set(x, y, c);
        }
    }
}

// The recording mark: a round red lamp lit from the top left, glowing onto the metal
// around it, and "REC" beside it in the lamp's colour. Everything stays inside the mark's
// rectangle minus its outer ring, so the picture blends into the face around it.
void drawRecordMark(TFace& f) {
    const QRect r = RecordMarkRect;
    const int lx = r.x() + 4, ly = r.y() + 4;  // the lamp's middle pixel
    const double cx = lx + 0.5, cy = ly + 0.5; // and its centre
    auto lamp = [cx, cy](double x, double y) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 2.6 * 2.6;
    };
    auto highlight = [cx, cy](double x, double y) {
        return (x - cx + 1.0) * (x - cx + 1.0) + (y - cy + 1.0) * (y - cy + 1.0) <= 0.8 * 0.8;
    };
    for (int y = r.y() + 1; y < r.y() + r.height() - 1; ++y) {
        for (int x = r.x() + 1; x < r.x() + 8; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d >= 2.5 && d < 4.0) {
                f.blend(x, y, rgb(255, 60, 40), int((4.0 - d) * 64));
            }
            const int t = std::clamp(128 + ((x - lx) + (y - ly)) * 40, 0, 256);
            f.blend(x, y, mix(rgb(255, 96, 80), rgb(150, 18, 14), t), coverage(lamp, x, y));
            f.blend(x, y, rgb(255, 200, 190), coverage(highlight, x, y));
        }
    }
    const int tx = r.x() + 9, ty = r.y() + 2;
    std::vector<int> ink(std::size_t(r.width() * r.height()), 0);
    forEachTextPixel(TPixelFont::pfTiny, "REC", tx, ty, [&](int px, int py) {
        ink[std::size_t((py - r.y()) * r.width() + (px - r.x()))] = 1;
    });
    for (int v = 1; v < r.height() - 1; ++v) {
        for (int u = 8; u < r.width() - 1; ++u) {
            if (ink[std::size_t(v * r.width() + u)] != 0) {
                f.set(r.x() + u, r.y() + v, RecordRed);
                continue;
            }
            // A faint halo on the four sides of each letter pixel.
            const auto inked = [&](int du, int dv) {
                return ink[std::size_t((v + dv) * r.width() + u + du)] != 0;
            };
            if (inked(-1, 0) || inked(1, 0) || inked(0, -1) || inked(0, 1)) {
                f.blend(r.x() + u, r.y() + v, rgb(255, 60, 40), 36);
            }
        }
    }
}

} // namespace

QImage drawSkin(const TSkinLook& look) {
    TFace f;
    drawBody(f);
    drawFoot(f);
    drawBrand(f);
    drawGrille(f);
    drawVents(f);
    drawScrew(f, 4, 4);
    drawScrew(f, 196, 4);
    drawScrew(f, 196, 36);
    drawRecess(f, ReadoutRect, ReadoutBackColor);
    const QRect r = ReadoutRect;
    print(f, TPixelFont::pfTiny, "STATUS",
          r.x() + (r.width() - textWidth(TPixelFont::pfTiny, "STATUS")) / 2, r.y() - 9);
    drawRecess(f, AnalyserRect, DisplayBackColor);
    drawGauge(f, look.gaugeLit);
    drawMenuLabel(f, look.menuLit);
    drawOnButton(f, look.onLit);
    if (look.recordLit) {
        drawRecordMark(f);
    }
    return f.image();
}

TSkinArt generateArt() {
    TSkinArt art;
    art.skin = drawSkin({});
    art.onHover = drawSkin({.onLit = true}).copy(OnButtonRect);
    art.menuHover = drawSkin({.menuLit = true}).copy(MenuLabelRect);
    art.volumeLit = drawSkin({.gaugeLit = true}).copy(GaugeRect);
    art.recordMark = drawSkin({.recordLit = true}).copy(RecordMarkRect);
    for (const int size : IconSizes) {
        art.icons[size] = drawIcon(size);
    }
    art.outline = encodeOutline(outlineRects());
    return art;
}

} // namespace skingen
