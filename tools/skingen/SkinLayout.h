// Geometry and palette of the player's face, shared by the drawing code, the outline and the
// checks. Coordinates are pixels of the 202 x 122 skin; rectangles are QRect (inclusive
// right/bottom accessors, so use x() + width() for exclusive edges).
#pragma once

#include <QRect>
#include <QRgb>

namespace skingen {

inline constexpr int SkinWidth = 202;
inline constexpr int SkinHeight = 122;

// The controls that lie on the skin, where the main window places them.
inline constexpr QRect OnButtonRect{103, 12, 51, 41}; // btnON, hover look on_hover.bmp
inline constexpr QRect MenuLabelRect{25, 64, 73, 12}; // btnMenu, hover look menu_hover.bmp
inline constexpr QRect GaugeRect{3, 63, 20, 13};      // VolMask / VolImg, volume_lit.bmp
inline constexpr QRect AnalyserRect{3, 79, 91, 26};   // Panel1 with imgVisualizer
inline constexpr QRect ReadoutRect{159, 27, 31, 12};  // Panel2 with lCzas
// The mark shown while recording (imgRecording, recording.bmp): a red lamp and "REC" over
// the readout's "STATUS" print. The face itself shows nothing there.
inline constexpr QRect RecordMarkRect{163, 8, 22, 9};

// Volume gauge: bar k (1..5) covers gauge columns 4k-3 .. 4k-1 and stands on the bottom row.
inline constexpr int GaugeBars = 5;
inline constexpr int GaugeBarHeights[GaugeBars] = {3, 5, 8, 10, 12};
inline constexpr int gaugeBarLeft(int k) {
    return 4 * k - 3;
} // k = 1..5, gauge columns

// Colours the program itself paints into the two displays; the skin shows them too so that
// the face looks right before the first paint.
inline constexpr QRgb DisplayBackColor = 0xff1e2328; // RGB(30, 35, 40)
inline constexpr QRgb ReadoutBackColor = 0xff000000; // the readout label is opaque black

} // namespace skingen
