// Asking the kernel for a better (lower) nice value for the calling thread.
// Linux keeps nice per thread. Lowering it needs CAP_SYS_NICE or RLIMIT_NICE room, which
// an ordinary user usually lacks; a refusal is expected and ignored: the engine's threads
// then run at the priority the program started with (never its idle class).
#pragma once

namespace kestrova::engine {

// Engine threads' targets: the device thread must never be late, readers only on average.
constexpr int kDeviceThreadNice = -10;
constexpr int kReaderThreadNice = -5;

// Sets the calling thread's nice to `target` if that is better than its current one.
// Returns true when the thread now runs at `target` or better.
bool tryBetterNice(int target);

} // namespace kestrova::engine
