// Asking the kernel for a better (lower) nice value for the calling thread.
// Linux keeps nice per thread. Lowering it needs CAP_SYS_NICE or RLIMIT_NICE room, which
// an ordinary user usually lacks; a refusal is expected and ignored: the engine's large
// buffers then carry playback through.
#pragma once

namespace kestrova::engine {

// Engine threads' targets: the device thread must never be late, readers only on average.
constexpr int kDeviceThreadNice = -10;
constexpr int kReaderThreadNice = -5;

// Whether this process may give a thread the nice value `target` (root, CAP_SYS_NICE as
// root has it, or an RLIMIT_NICE that reaches that far).
bool mayUseNice(int target);

// Sets the calling thread's nice to `target` if that is better than its current one.
// Returns true when the thread now runs at `target` or better.
bool tryBetterNice(int target);

} // namespace kestrova::engine
