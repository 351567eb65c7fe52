// The program's main icon: an amber "K" on a graphite tile, the face's colours in small.
#pragma once

#include <QImage>

namespace skingen {

// The sizes the icon is drawn at: the window and tray use 16 and 32, the desktop's icon
// theme all of them.
inline constexpr int IconSizes[] = {16, 32, 48, 64, 128, 256};

// size a multiple of 16; ARGB32 with transparent corners.
QImage drawIcon(int size);

} // namespace skingen
