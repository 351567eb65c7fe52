#pragma once
// Handing a link to the desktop's handler (browser, mail program), never through a
// shell: the link goes to QDesktopServices as one argument, so no character in it
// can change what runs.

#include <QString>

#include <functional>

namespace platform {

// UI thread. Returns what the desktop reported; callers here ignore it.
bool openLink(const QString& link);

// Tests replace the handler to see the link without starting a browser; an empty
// function restores the desktop's handler.
void setOpenLinkHandler(std::function<bool(const QString&)> handler);

} // namespace platform
