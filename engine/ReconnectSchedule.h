// When a stream that lost its connection tries again: the first attempt at once, while its
// buffered audio still plays; then about every second for the first ten seconds after the
// loss; then, against a server that answered and refused (connection refused, an HTTP
// error) or broke again, after waits doubling from 2 s up to 8 s, so that a station that is
// down is not hammered. Each wait counts from the end of the attempt before it, so a slow
// attempt pushes the ones after it back, and the quick phase ends ten seconds after the
// loss however few attempts it made.
//
// An attempt that nothing answered (no route, network unreachable, a time-out, a failed
// name lookup) burdens no server: the next one follows a second later for as long as that
// lasts, so the station is heard again within moments of the network's return however long
// it was away. While the desktop says there is no network its word that the network is
// back brings the next attempt, and the schedule only backs it up at the slower pace. An
// attempt abandoned for want of an answer (it hung while a new one could start) is
// followed by the new one at once: its time was the wait.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrova::engine {

// Why the last attempt failed, as far as the schedule cares.
enum class TAttemptFailure : std::uint8_t {
    afServer,    // a server answered: refused, an HTTP error, or the connection broke
    afNoNetwork, // nothing answered: no route, unreachable, a time-out, no name lookup
    afAbandoned, // had no answer for a while and was cut so that a new one goes now
    afOffline,   // the desktop says there is no network
};

// The wait before the next attempt. attemptsMade: attempts since the loss; sinceLoss: the
// time from the loss to now, the end of the last attempt; lastWait: the wait before the
// last attempt (0 before the first); lastFailure: why the last attempt failed.
std::chrono::milliseconds reconnectWait(int attemptsMade, std::chrono::milliseconds sinceLoss,
                                        std::chrono::milliseconds lastWait,
                                        TAttemptFailure lastFailure);

} // namespace kestrova::engine
