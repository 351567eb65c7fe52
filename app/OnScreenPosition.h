#pragma once
// Where the window opens: the stored position, or the top left corner of the primary
// screen when no pixel of the window's outline (in window coordinates) would lie on a
// screen there; the cut-away corners outside the outline do not count. Any stored
// position is taken, up to the ends of the int range. Reads the screens Qt knows now.

#include <QPoint>
#include <QRegion>

QPoint OnScreenPosition(const QPoint& stored, const QRegion& outline);
