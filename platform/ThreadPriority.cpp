#include "platform/ThreadPriority.h"

#include "platform/StartPriority.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
}

int niceOf(TThreadPriority level) {
    return kNice[static_cast<int>(level)];
}

TThreadPriority priorityOfNice(int nice) {
    for (int i = 0; i < 7; ++i)
        if (kNice[i] == nice)
            return static_cast<TThreadPriority>(i);
    return TThreadPriority::tpNormal;
}

pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool setThreadNice(pid_t tid, int nice) {
    // On Linux PRIO_PROCESS with a thread id addresses that one thread.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

int threadNice(pid_t tid) {
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? value : 0;
}

namespace {

// Every thread of the process but the marked ones to nice 19; only `caller` when the
// threads cannot be listed.
void idleUnmarkedThreads(pid_t caller) {
    const int idle = niceOf(TThreadPriority::tpIdle);
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) {
        setThreadNice(caller, idle);
        return;
    }
    while (dirent* entry = ::readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0 &&
            !hasStartPriority(static_cast<pid_t>(tid)))
            setThreadNice(static_cast<pid_t>(tid), idle);
    }
    ::closedir(tasks);
}

} // namespace

void setProcessIdle() {
    const pid_t caller = currentThreadId();
    try {
        // On the keeper, between the calls it runs: a thread born in one of them (started
        // there, or by a library inside the call) is marked before the call ends, so the
        // scan can never find one unmarked on its way in.
        runAtStartPriority([caller] { idleUnmarkedThreads(caller); });
    } catch (...) { // no keeper thread: then no thread can have been born on it either
        idleUnmarkedThreads(caller);
    }
}

} // namespace platform
