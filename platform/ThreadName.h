#pragma once
// Thread names, so that top -H, perf and a crash report tell the program's threads apart.
// Linux keeps at most 15 characters of a name; a longer one is cut there.

#include <thread>

namespace platform {

// Names the calling thread.
void nameThisThread(const char* name);
// Names another thread of this process.
void nameThread(std::thread& thread, const char* name);

} // namespace platform
