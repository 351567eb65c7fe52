#include "engine/ReconnectSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::engine {
namespace {

using std::chrono::milliseconds;

constexpr auto kServer = TAttemptFailure::afServer;
constexpr auto kNoNetwork = TAttemptFailure::afNoNetwork;
constexpr auto kAbandoned = TAttemptFailure::afAbandoned;
constexpr auto kOffline = TAttemptFailure::afOffline;

const char* name(TAttemptFailure f) {
    switch (f) {
    case TAttemptFailure::afServer:
        return "server";
    case TAttemptFailure::afNoNetwork:
        return "no network";
    case TAttemptFailure::afAbandoned:
        return "abandoned";
    case TAttemptFailure::afOffline:
        return "offline";
    }
    return "?";
}

TEST(ReconnectSchedule, WaitsByAttemptsTimeSinceTheLossTheLastWaitAndWhyItFailed) {
    const struct {
        int attemptsMade;
        int sinceLossMs;
        int lastWaitMs;
        TAttemptFailure lastFailure;
        int waitMs;
    } cases[] = {
        {0, 0, 0, kServer, 0},            // the first attempt at once
        {0, 15000, 0, kServer, 0},        // ... however long the loss took to notice
        {1, 0, 0, kServer, 1000},         // then every second
        {1, 9999, 0, kServer, 1000},      // the first attempt itself took almost ten seconds
        {9, 9999, 1000, kServer, 1000},   // the last of the quick phase
        {10, 10000, 1000, kServer, 2000}, // ten seconds after the loss: 2 s,
        {1, 12000, 0, kServer, 2000},     // also when a single slow attempt used them up
        {11, 12000, 2000, kServer, 4000}, // then doubling
        {12, 16000, 4000, kServer, 8000},
        {13, 24000, 8000, kServer, 8000}, // up to 8 s
        {40, 600000, 8000, kServer, 8000},
        // Nothing answered: every second, however long ago the loss was.
        {3, 2000, 1000, kNoNetwork, 1000},
        {10, 10000, 1000, kNoNetwork, 1000},
        {40, 600000, 8000, kNoNetwork, 1000},
        // An answer again after that: the growing waits, from 2 s.
        {41, 601000, 1000, kServer, 2000},
        // Abandoned for want of an answer: the next one at once, in either phase.
        {2, 4000, 1000, kAbandoned, 0},
        {20, 40000, 0, kAbandoned, 0},
        // The desktop says there is no network: the quick phase, then growing waits.
        {5, 5000, 1000, kOffline, 1000},
        {10, 10000, 1000, kOffline, 2000},
        {30, 300000, 8000, kOffline, 8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reconnectWait(c.attemptsMade, milliseconds(c.sinceLossMs),
                                milliseconds(c.lastWaitMs), c.lastFailure),
                  milliseconds(c.waitMs))
            << c.attemptsMade << " attempts, " << c.sinceLossMs << " ms after the loss, last wait "
            << c.lastWaitMs << " ms, " << name(c.lastFailure);
    }
}

// When the attempts begin, in seconds after the loss, if each takes `attemptMs` to fail
// for `failure`: the schedule as a stream lives it, each wait counted from the end of the
// attempt before.
std::vector<double> attemptTimes(int attemptMs, int count, TAttemptFailure failure = kServer) {
    std::vector<double> times;
    milliseconds now{0};
    milliseconds wait{0};
    for (int made = 0; made < count; ++made) {
        wait = reconnectWait(made, now, wait, failure);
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

TEST(ReconnectSchedule, AttemptsWhileNothingAnswers) {
    // No route: every second, past the quick phase too.
    EXPECT_EQ(attemptTimes(0, 16, kNoNetwork),
              (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    // Each attempt hanging until it is abandoned after 2 s: one every 2 s, without a gap.
    EXPECT_EQ(attemptTimes(2000, 8, kAbandoned), (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14}));
}

} // namespace
} // namespace kestrova::engine
