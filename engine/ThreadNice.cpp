#include "engine/ThreadNice.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrova::engine {

bool mayUseNice(int target) {
    if (::geteuid() == 0) {
        return true;
    }
    rlimit limit{};
    // RLIMIT_NICE's ceiling c allows nice values down to 20 - c.
    return ::getrlimit(RLIMIT_NICE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= target);
}

bool tryBetterNice(int target) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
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
