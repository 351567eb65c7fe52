#pragma once
// Thread priorities on Linux.
//
// The seven levels map to nice values of one thread (SCHED_OTHER), not to
// SCHED_IDLE: threads inherit their creator's policy, an unprivileged thread can
// never leave SCHED_IDLE again, and SCHED_IDLE starves decoding under load.
//
//   tpIdle 19   tpLowest 10   tpLower 5   tpNormal 0   tpHigher -5   tpHighest -10   tpTimeCritical
//   -20
//
// Raising a thread above its current value needs privilege (CAP_SYS_NICE or
// RLIMIT_NICE); without it the request fails and is ignored, as every caller here
// ignores such results.

#include <cstdint>
#include <sys/types.h>

namespace platform {

enum class TThreadPriority : std::uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

int niceOf(TThreadPriority level);
// The level whose nice value equals nice, tpNormal when none does.
TThreadPriority priorityOfNice(int nice);

pid_t currentThreadId();
// Sets one thread's nice value; false when the system refuses.
bool setThreadNice(pid_t tid, int nice);
// The thread's nice value, 0 when it cannot be read.
int threadNice(pid_t tid);

// The idle priority class of the whole process: every thread that exists now goes
// to nice 19, except those that keep the start priority (StartPriority.h). Threads
// created later inherit their creator's value. Runs on the start-priority keeper, so it
// waits for a call in progress there (a thread start, an audio device's open).
void setProcessIdle();

} // namespace platform
