#pragma once
// Threads that keep the scheduling priority the program started with.
//
// The program puts itself into the idle class at start-up (nice 19 on every thread it has
// then, see setProcessIdle), and a new thread inherits its creator's nice value; an
// unprivileged thread can never lower its nice again. So a thread created later from the
// user-interface thread would be stuck at nice 19 for good, which a thread that has to keep
// a sound card fed cannot afford. Such threads are created here instead: by a small keeper
// thread that exists from the program's start and so has its starting priority, which
// they inherit. setProcessIdle leaves the keeper and every thread marked here alone.
//
// No Qt: the audio engine uses this.

#include <functional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform {

// Starts the keeper unless it runs already. main() calls it before anything lowers the
// process; every function below starts it on first use as well (then with the priority of
// its first caller).
void keepStartPriority();

// A new thread named `name` (see ThreadName.h) running `body`, created by the keeper,
// marked from before this returns for as long as it runs. Throws std::system_error as
// std::thread does when no thread can be created.
std::thread startAtStartPriority(std::function<void()> body, const char* name);

// Runs `fn` on the keeper and returns once it has, rethrowing what it threw: for libraries
// that create their threads inside a call (an audio device's open).
void runAtStartPriority(const std::function<void()>& fn);

// Runs `fn` on the keeper and marks every thread that came into being meanwhile: the
// threads a library starts inside a call (a sound server client's, an audio device's),
// marked before the call returns. setProcessIdle runs on the keeper as well, between its
// calls, so it can never catch them in between. Returns them, for unmarkStartPriority once
// they have ended. A thread that some other code starts at the same moment is marked as
// well; it keeps the priority it was born with, which is all marking does.
std::vector<pid_t> runAtStartPriorityMarkingNew(const std::function<void()>& fn);

// Marks a thread that some library created at the start priority (an audio callback thread,
// on its first call), so that setProcessIdle leaves it alone. Lock-free and allocation-free:
// safe on a real-time thread. A full table (256 threads) leaves the thread unmarked.
void markStartPriority(pid_t tid);
void unmarkStartPriority(pid_t tid);
bool hasStartPriority(pid_t tid);

} // namespace platform
