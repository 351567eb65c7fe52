#pragma once
// Whether the window system the player would use can be reached at all, asked before Qt
// is: Qt's own answer to a missing display is an abort with advice to reinstall.

#include <string_view>

namespace platform {

// True unless every platform of `platforms` (QT_QPA_PLATFORM's form: names separated by
// ';', each with optional ":arguments") is X11 (xcb) or Wayland and none of them can be
// connected to. Another platform (offscreen, vnc, ...) is Qt's to judge.
bool desktopSessionReachable(std::string_view platforms);

} // namespace platform
