#pragma once
// Waiting on the UI thread for another thread without blocking the UI.
//
// The wait serves events (timer hand-overs, paints, input, menus) and sleeps in the
// event dispatcher in between. The other thread sets its flag first and then calls
// platform::wake(); the eventfd behind it stays readable until it is read, so a
// wake-up that comes before the wait starts is never lost.

#include <atomic>
#include <functional>

namespace platform {

// UI thread only. Returns once flag reads true.
void waitUntil(const std::atomic<bool>& flag);

// UI thread only. Returns once done() is true; done is checked after each batch of
// events, so whoever makes it true must call platform::wake() afterwards.
void waitUntil(const std::function<bool()>& done);

} // namespace platform
