/*
 * Checks how work from other threads reaches the UI thread, a part played here by the test's own
 * thread. Queued work runs while that thread is inside waitUntil. platform::call holds its caller
 * until the work is done and rethrows its exception there, whereas platform::post returns at once.
 */
#include "platform/Mailbox.h"
#include "platform/UiWait.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

TEST(Mailbox, CallRunsOnTheUiThreadAndCarriesFailuresBack) {
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    bool failureSeen = false;
    std::thread worker([&] {
        platform::call([&] { ranOn = std::this_thread::get_id(); });
        try {
            platform::call([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error&) {
            failureSeen = true;
        }
        finished.store(true, std::memory_order_release);
        platform::wake();
    });
    // The wait must come before join: the worker is blocked in call until this thread runs its
    // work, so joining first would leave both waiting.
    platform::waitUntil(finished);
    worker.join();
    EXPECT_EQ(ranOn, ui);
    EXPECT_TRUE(failureSeen);
}

TEST(Mailbox, ManyPostsFromSeveralThreadsAllArriveInOrderPerThread) {
    constexpr int kThreads = 4, kCalls = 500;
    int last[kThreads];
    std::fill(std::begin(last), std::end(last), -1);
    bool ordered = true;
    int total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                platform::post([&, t, i] {
                    // These plain variables need no lock, since the posted calls all run on the
                    // test's thread. last starts at -1, so call 0 fits the check.
                    ordered = ordered && last[t] == i - 1;
                    last[t] = i;
                    ++total;
                });
        });
    for (auto& t : threads)
        t.join();
    platform::waitUntil([&] { return total == kThreads * kCalls; });
    EXPECT_TRUE(ordered);
}

TEST(UiWait, AWakeBeforeTheWaitIsNotLost) {
    std::atomic<bool> flag{false};
    std::thread early([&] {
        flag.store(true, std::memory_order_release);
        platform::wake();
    });
    early.join(); // flag and wake-up both happened before the wait starts
    platform::waitUntil(flag);
    SUCCEED();
}

TEST(Mailbox, ACallThatWaitsInANestedLoopDoesNotHoldBackTheCallsBehindIt) {
    std::atomic<bool> second{false};
    std::atomic<bool> firstDone{false};
    platform::post([&] {
        // Runs a nested loop until the call queued behind it has run.
        platform::waitUntil(second);
        firstDone = true;
    });
    platform::post([&] {
        second = true;
        platform::wake();
    });
    // This wait runs the first call, whose inner wait must run the second; a queue held until the
    // first returned would never finish.
    platform::waitUntil(firstDone);
    EXPECT_TRUE(second);
}
