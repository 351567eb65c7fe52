// The time limits of a stream. The player runs with these defaults; tests shorten them to
// meet a fault within moments.
#pragma once

#include <chrono>

namespace kestrova::engine {

struct TTimeLimits {
    // Bound on a connection attempt until its stream can play: connect, headers, format
    // analysis and the first half second of audio.
    std::chrono::milliseconds openDeadline{12000};
    // A server that sends nothing for this long (or bytes that never form a packet) is
    // taken for gone, whether it never answered or stopped while it played.
    std::chrono::milliseconds readTimeout{10000};
    // A playing stream whose connection ends, stalls or fails connects again by itself,
    // for up to this long after its buffered audio ran out.
    std::chrono::milliseconds reconnectLimit{60000};
};

} // namespace kestrova::engine
