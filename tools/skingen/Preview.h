// A picture to judge the artwork by eye: the face cut to its outline (outside shown as a
// checkerboard), once as it starts and once with both hover looks, the lit gauge and the
// recording mark laid over it and sample content in the two displays, each zoomed by a
// whole factor.
#pragma once

#include "SkinArt.h"

#include <QImage>

namespace skingen {

QImage makePreview(const TSkinArt& art, int zoom);

} // namespace skingen
