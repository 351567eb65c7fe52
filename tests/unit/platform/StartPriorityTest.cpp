// Threads born at the start priority and the idle class of the process. A program of its
// own: setProcessIdle cannot be undone for the rest of the process, so the test that calls
// it runs last.
#include "platform/StartPriority.h"
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int gStartNice = 0; // the main thread's, before any test ran

std::vector<pid_t> processThreads() {
    std::vector<pid_t> tids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid > 0) {
                tids.push_back(tid);
            }
        }
        closedir(tasks);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

std::vector<pid_t> newThreads(const std::vector<pid_t>& before) {
    std::vector<pid_t> out;
    for (pid_t tid : processThreads()) {
        if (!std::binary_search(before.begin(), before.end(), tid)) {
            out.push_back(tid);
        }
    }
    return out;
}

std::string threadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whoever looks at the process's threads once the start has returned (setProcessIdle, on
// any thread) finds the new one marked, even if it has not run a single instruction yet.
// More starts than the table has entries: an ended thread gives its entry back.
TEST(StartPriority, AThreadIsMarkedWhenItsStartReturnsAndUnmarkedOnceItEnded) {
    constexpr int kStarts = 300;
    int unmarkedAtReturn = 0;
    int markedAfterEnd = 0;
    for (int i = 0; i < kStarts; ++i) {
        const std::vector<pid_t> before = processThreads();
        std::atomic<bool> finish{false};
        std::thread thread =
            platform::startAtStartPriority([&finish] { finish.wait(false); }, "test");
        const std::vector<pid_t> started = newThreads(before);
        ASSERT_EQ(started.size(), 1u);
        if (i == 0) { // named before it is marked, so before the start returns
            EXPECT_EQ(threadName(started[0]), "test");
        }
        unmarkedAtReturn += platform::hasStartPriority(started[0]) ? 0 : 1;
        finish.store(true);
        finish.notify_all();
        thread.join();
        markedAfterEnd += platform::hasStartPriority(started[0]) ? 1 : 0;
    }
    EXPECT_EQ(unmarkedAtReturn, 0) << "of " << kStarts << " starts";
    EXPECT_EQ(markedAfterEnd, 0) << "of " << kStarts << " starts";
}

// A library that starts a thread inside a call on the keeper (an audio device's open): the
// thread exists unmarked until the call has returned. setProcessIdle called meanwhile from
// another thread must wait for that, not send the thread to the idle class for good.
// Threads that are not the keeper's go there, the caller included.
TEST(StartPriority, SetProcessIdleWaitsForAThreadStartInProgressAndSparesTheThread) {
    ASSERT_LT(gStartNice, 19) << "start the test above the idle class";
    std::atomic<bool> finish{false};
    std::atomic<pid_t> plainTid{0};
    std::thread plain([&] { // unmarked, like any thread the program has
        plainTid.store(platform::currentThreadId());
        plainTid.notify_all();
        finish.wait(false);
    });
    plainTid.wait(0);
    std::atomic<pid_t> libraryTid{0};
    std::thread library;
    std::thread opener([&] {
        platform::runAtStartPriorityMarkingNew([&] {
            library = std::thread([&] {
                libraryTid.store(platform::currentThreadId());
                libraryTid.notify_all();
                finish.wait(false);
            });
            libraryTid.wait(0);
            // The call goes on for a while after the thread started.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    });
    libraryTid.wait(0);
    platform::setProcessIdle();
    EXPECT_EQ(platform::threadNice(libraryTid.load()), gStartNice)
        << "the idle class reached the library's thread";
    EXPECT_EQ(platform::threadNice(plainTid.load()), 19);
    EXPECT_EQ(platform::threadNice(platform::currentThreadId()), 19);
    opener.join();
    finish.store(true);
    finish.notify_all();
    library.join();
    plain.join();
}

} // namespace

int main(int argc, char** argv) {
    gStartNice = platform::threadNice(platform::currentThreadId());
    platform::keepStartPriority(); // as the program's entry does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
