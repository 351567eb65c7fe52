// The suspend detector over injected clocks: boot time against the frames the device
// rendered.
#include "engine/SuspendDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::engine {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr int kRate = 44100;

struct TStep {
    std::int64_t afterMs; // boot time since the last step
    std::uint64_t frames; // frames rendered since the last step
    bool restart = false; // the device resumed before this step
    bool jump = false;    // what the detector must say
};

struct TCase {
    const char* what;
    std::vector<TStep> steps;
};

TEST(SuspendDetector, TellsASuspendFromADeviceThatIsLateOrAhead) {
    const TStep period{50, 2205}; // 50 ms of audio every 50 ms
    const TStep late{400, 2205};  // a busy machine: one request 350 ms late
    const TCase cases[] = {
        {"steady playing", {period, period, period, period}},
        {"a late device thread catches up", {period, late, {0, 15435}, period}},
        {"a device filling its buffer at the start", {{1, 13230}, period, period}},
        {"suspended for a minute", {period, {60'000, 2205, false, true}, period, period}},
        {"a process stopped for 12 s", {period, {12'000, 0, false, true}, period}},
        {"just under the limit", {period, {1'450, 0}, period}},
        {"a device that rested (corked) is no suspend", {period, {30'000, 2205, true}, period}},
        {"slow by 100 ppm for an hour",
         [] {
             std::vector<TStep> steps;
             for (int i = 0; i < 72'000; ++i) {
                 steps.push_back({50, static_cast<std::uint64_t>(i % 5 == 0 ? 2204 : 2205)});
             }
             return steps;
         }()},
        {"two suspends", {period, {5'000, 0, false, true}, period, {9'000, 100, false, true}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSuspendDetector detector;
        std::int64_t boot = 123'456 * kMs;
        std::uint64_t frames = 7;
        EXPECT_FALSE(detector.sample(boot, frames, kRate)) << "the first sample only anchors";
        int jumps = 0;
        int expected = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const TStep& step = c.steps[i];
            boot += step.afterMs * kMs;
            if (step.restart) {
                detector.restart();
            }
            frames += step.frames;
            const bool jump = detector.sample(boot, frames, kRate);
            jumps += jump ? 1 : 0;
            expected += step.jump ? 1 : 0;
            EXPECT_EQ(jump, step.jump) << "step " << i;
            if (jump != step.jump) {
                break;
            }
        }
        EXPECT_EQ(jumps, expected);
    }
}

} // namespace
} // namespace kestrova::engine
