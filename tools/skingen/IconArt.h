// The program's main icon: an amber "K" on a graphite tile, the face's colours in small.
#pragma once

#include <QImage>

namespace skingen {

// size 16 or 32; ARGB32 with transparent corners.
QImage drawIcon(int size);

} // namespace skingen
