#pragma once
// The engine's one time base: nanoseconds on the steady clock, as plain integers that
// fit in atomics shared between threads.

#include <chrono>
#include <cstdint>

namespace kestrova::engine {

inline std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kestrova::engine
