#pragma once
// Window-manager state that Qt does not offer: leaving the task bar and the pager.
//
// On X11 this is the EWMH _NET_WM_STATE pair _SKIP_TASKBAR + _SKIP_PAGER: a client
// message to the root window while the window is mapped, the property itself while
// it is not. Window managers may drop the state when a window is mapped again, so
// callers re-apply it after every show. On other platforms (offscreen tests,
// Wayland) these calls do nothing.

class QWidget;

namespace platform {

// window: a top-level widget. One whose native window does not exist yet is left
// alone: call again once it has been shown.
void setSkipTaskbar(QWidget* window, bool skip);

// True once the window manager has put the window on the screen.
bool isWindowMapped(QWidget* window);

} // namespace platform
