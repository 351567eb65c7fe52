// What the kernel says about this process, for the tests and benchmarks that watch it
// for growth: memory figures and the number of threads and open descriptors.
#pragma once

#include <string>

namespace kestrova::enginetest {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:", "VmSize:"); -1 without it.
long statusKiB(const std::string& field);
// Entries of a folder ("/proc/self/task", "/proc/self/fd") without "." and ".."; -1 when
// it cannot be read.
int countEntries(const char* dir);

} // namespace kestrova::enginetest
