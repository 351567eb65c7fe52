// When a stream that lost its connection tries again: the first attempt at once, while its
// buffered audio still plays; then about every second for the first ten seconds after the
// loss; then after waits doubling from 2 s up to 8 s. Each wait counts from the end of the
// attempt before it, so a slow attempt (a server that never answers takes the whole open
// deadline) pushes the ones after it back, and the quick phase ends ten seconds after the
// loss however few attempts it made.
#pragma once

#include <chrono>

namespace kestrova::engine {

// The wait before the next attempt. attemptsMade: attempts since the loss; sinceLoss: the
// time from the loss to now, the end of the last attempt; lastWait: the wait before the
// last attempt (0 before the first).
std::chrono::milliseconds reconnectWait(int attemptsMade, std::chrono::milliseconds sinceLoss,
                                        std::chrono::milliseconds lastWait);

} // namespace kestrova::engine
