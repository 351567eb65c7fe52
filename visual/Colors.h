#pragma once
// The display colours of the analyser image (Windows colour values, red in the low
// byte). They start at their final values; the main window may set them again at
// start-up, before anything draws. Read by the analyser and the idle animation.

#include "platform/Canvas.h"

extern platform::TColor BackColor;
extern platform::TColor BarColor;
extern platform::TColor PeakColor;
