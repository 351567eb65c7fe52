#include "platform/StartPriority.h"

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <exception>
#include <future>
#include <mutex>

namespace platform {

namespace {

// --- the table of marked threads: 0 is a free entry
std::array<std::atomic<pid_t>, 256> gMarked{};

// The process's threads, sorted.
std::vector<pid_t> processThreads() {
    std::vector<pid_t> tids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && tid > 0) {
                tids.push_back(static_cast<pid_t>(tid));
            }
        }
        ::closedir(tasks);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

// One call waiting for the keeper. Lives on the caller's stack until `done`.
struct TJob {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr error;
    bool done = false; // guarded by the keeper's lock
};

// Lives until the process ends: it is never destroyed, so a call may come at any time,
// also from the last static destructors, and what libraries keep per thread on it
// (SDL's error text, say) stays reachable.
class TKeeper {
public:
    TKeeper() : FThread([this] { run(); }) {}

    void call(const std::function<void()>& fn) {
        if (std::this_thread::get_id() == FThread.get_id()) {
            fn(); // a job that itself starts a thread
            return;
        }
        TJob job;
        job.fn = &fn;
        std::unique_lock lock(FLock);
        FJobs.push_back(&job);
        FChanged.notify_all();
        FChanged.wait(lock, [&job] { return job.done; });
        if (job.error) {
            std::rethrow_exception(job.error);
        }
    }

private:
    [[noreturn]] void run() {
        nameThisThread("start-keeper");
        markStartPriority(currentThreadId());
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return !FJobs.empty(); });
            TJob* job = FJobs.front();
            FJobs.pop_front();
            lock.unlock();
            try {
                (*job->fn)();
            } catch (...) {
                job->error = std::current_exception();
            }
            lock.lock();
            job->done = true;
            FChanged.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged; // jobs queued, jobs done
    std::deque<TJob*> FJobs;          // guarded by FLock
    std::thread FThread;              // last: starts once the rest exists
};

TKeeper& keeper() {
    static TKeeper* const instance = new TKeeper; // never destroyed, see above
    return *instance;
}

} // namespace

void keepStartPriority() {
    keeper();
}

std::thread startAtStartPriority(std::function<void()> body, const char* name) {
    std::thread thread;
    runAtStartPriority([&] {
        // Only the new thread knows its id, so it marks itself; the keeper waits for that.
        // Until then it is in /proc/self/task unmarked, and a thread that has not run yet
        // may stay so for a while on a busy machine. The promise belongs to the thread:
        // nothing it touches after telling goes away with this job.
        std::promise<void> marked;
        std::future<void> markedSeen = marked.get_future();
        thread = std::thread([body = std::move(body), marked = std::move(marked), name]() mutable {
            nameThisThread(name);
            const pid_t tid = currentThreadId();
            markStartPriority(tid);
            marked.set_value();
            body();
            unmarkStartPriority(tid);
        });
        markedSeen.wait();
    });
    return thread;
}

void runAtStartPriority(const std::function<void()>& fn) {
    keeper().call(fn);
}

std::vector<pid_t> runAtStartPriorityMarkingNew(const std::function<void()>& fn) {
    std::vector<pid_t> started;
    runAtStartPriority([&] {
        const std::vector<pid_t> before = processThreads();
        fn();
        for (pid_t tid : processThreads()) {
            if (!std::binary_search(before.begin(), before.end(), tid)) {
                markStartPriority(tid);
                started.push_back(tid);
            }
        }
    });
    return started;
}

void markStartPriority(pid_t tid) {
    for (auto& entry : gMarked) {
        pid_t expected = 0;
        if (entry.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void unmarkStartPriority(pid_t tid) {
    for (auto& entry : gMarked) {
        pid_t expected = tid;
        if (entry.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
            return;
        }
    }
}

bool hasStartPriority(pid_t tid) {
    for (const auto& entry : gMarked) {
        if (entry.load(std::memory_order_acquire) == tid) {
            return true;
        }
    }
    return false;
}

} // namespace platform
