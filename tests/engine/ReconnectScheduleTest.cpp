#include "engine/ReconnectSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::engine {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectSchedule, WaitsByAttemptsTimeSinceTheLossAndTheLastWait) {
    const struct {
        int attemptsMade;
        int sinceLossMs;
        int lastWaitMs;
        int waitMs;
    } cases[] = {
        {0, 0, 0, 0},            // the first attempt at once
        {0, 15000, 0, 0},        // ... however long the loss took to notice
        {1, 0, 0, 1000},         // then every second
        {1, 9999, 0, 1000},      // the first attempt itself took almost ten seconds
        {9, 9999, 1000, 1000},   // the last of the quick phase
        {10, 10000, 1000, 2000}, // ten seconds after the loss: 2 s,
        {1, 12000, 0, 2000},     // also when a single slow attempt used them up
        {11, 12000, 2000, 4000}, // then doubling
        {12, 16000, 4000, 8000},
        {13, 24000, 8000, 8000}, // up to 8 s
        {40, 600000, 8000, 8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            reconnectWait(c.attemptsMade, milliseconds(c.sinceLossMs), milliseconds(c.lastWaitMs)),
            milliseconds(c.waitMs))
            << c.attemptsMade << " attempts, " << c.sinceLossMs << " ms after the loss, last wait "
            << c.lastWaitMs << " ms";
    }
}

// When the attempts begin, in seconds after the loss, if each takes `attemptMs` to fail:
// the schedule as a stream lives it, each wait counted from the end of the attempt before.
std::vector<double> attemptTimes(int attemptMs, int count) {
    std::vector<double> times;
    milliseconds now{0};
    milliseconds wait{0};
    for (int made = 0; made < count; ++made) {
        wait = reconnectWait(made, now, wait);
        now += wait;
        times.push_back(static_cast<double>(now.count()) / 1000);
        now += milliseconds(attemptMs);
    }
    return times;
}

TEST(ReconnectSchedule, AttemptsOfAStationThatStaysAway) {
    // Refused at once: every second for ten seconds, then 2, 4 and 8 s apart.
    EXPECT_EQ(attemptTimes(0, 16),
              (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 32, 40}));
    // Each attempt half a second: the waits start later, the quick phase ends on time.
    EXPECT_EQ(attemptTimes(500, 11),
              (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5, 9, 10.5, 13, 17.5, 26}));
    // A server that never answers: each attempt runs into the 12 s open deadline.
    EXPECT_EQ(attemptTimes(12000, 5), (std::vector<double>{0, 14, 30, 50, 70}));
}

} // namespace
} // namespace kestrova::engine
