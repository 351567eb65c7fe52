// Draws the player's face and cuts the pieces the program lays over it. Every picture is
// drawn pixel by pixel from integer rules, so a run gives the same bytes on every machine.
#pragma once

#include <QByteArray>
#include <QImage>

#include <map>

namespace skingen {

// Which controls are drawn lit. The hover looks and the lit gauge are cut from a face drawn
// with their control lit, so everything around the control matches the normal face.
struct TSkinLook {
    bool onLit = false;
    bool menuLit = false;
    bool gaugeLit = false;
    bool recordLit = false; // the recording mark, which the normal face lacks
};

// The whole 202 x 122 face (Format_RGB32). Pixels outside the outline are black.
QImage drawSkin(const TSkinLook& look);

// Everything the assets folder holds.
struct TSkinArt {
    QImage skin;                 // 202 x 122
    QImage onHover;              // 51 x 41, at (103, 12)
    QImage menuHover;            // 73 x 12, at (25, 64)
    QImage volumeLit;            // 20 x 13, at (3, 63)
    QImage recordMark;           // 22 x 9, at (163, 8)
    std::map<int, QImage> icons; // by size in pixels, one per IconSizes entry, ARGB32
    QByteArray outline;          // count + RGNDATA, 836 bytes
};

TSkinArt generateArt();

} // namespace skingen
