#pragma once
// A polite end on SIGTERM, SIGINT and SIGHUP (a session logging out, Ctrl+C in a
// terminal): the signal is turned into a call on the UI thread, which closes the
// program the normal way, settings saved and engine released.
//
// Install before anything else claims these signals: audio libraries leave a handler
// that is already set alone.

#include <functional>

namespace platform {

// UI thread, once, with a QCoreApplication alive. onQuit runs on the UI thread.
void installQuitSignals(std::function<void()> onQuit);

} // namespace platform
