/*
 * Lowers the calling thread's nice value, addressed by its kernel thread id, and never raises it.
 */
#include "engine/ThreadNice.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrova::engine {

bool tryBetterNice(int target) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority may return -1 as a real nice value, so only errno, cleared first, reveals
    // failure.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) {
        return false;
    }
    if (current <= target) {
        return true;
    }
    return ::setpriority(PRIO_PROCESS, tid, target) == 0;
}

} // namespace kestrova::engine
