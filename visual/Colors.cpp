/*
 * Holds the analyser's changeable colours: dark background, grey bars, white peaks.
 */
#include "visual/Colors.h"

platform::TColor BackColor = platform::RGB(30, 35, 40);
platform::TColor BarColor = platform::RGB(174, 182, 186);
platform::TColor PeakColor = platform::RGB(255, 255, 255);
