/*
 * Tests the ring of stereo frames, first step by step on one thread, then with a producer and a
 * consumer running at once. Counts given to push and pop are frames, while the buffers hold two
 * floats for each. Both tests write rising numbers, so a lost, repeated or reordered frame shows
 * as a wrong value.
 */
#include "engine/SpscRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrova::engine {
namespace {

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    TSpscRing ring(8);
    std::vector<float> in(2 * 12);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(i);
    }
    EXPECT_EQ(ring.push(in.data(), 6), 6u);
    std::vector<float> out(2 * 12, -1.0f);
    EXPECT_EQ(ring.pop(out.data(), 4), 4u);
    EXPECT_EQ(ring.push(in.data() + 12, 6), 6u); // wraps
    EXPECT_EQ(ring.push(in.data(), 1), 0u);      // full
    EXPECT_EQ(ring.availableFrames(), 8u);
    // Two frames were left from the first push and six came with the second, so asking for 12
    // yields 8. They land after the 4 frames (8 floats) already read.
    EXPECT_EQ(ring.pop(out.data() + 8, 12), 8u);
    for (std::size_t i = 0; i < 2 * 12; ++i) {
        EXPECT_EQ(out[i], static_cast<float>(i)) << i;
    }
    EXPECT_EQ(ring.pop(out.data(), 1), 0u);
}

// One producer and one consumer on their own threads see one unbroken sequence (TSan).
TEST(SpscRing, ProducerAndConsumerThreadsAgreeOnEveryFrame) {
    TSpscRing ring(256);
    constexpr std::size_t kFrames = 200000;
    std::thread producer([&] {
        float frame[2 * 37];
        std::size_t next = 0;
        while (next < kFrames) {
            const std::size_t n = std::min<std::size_t>(37, kFrames - next);
            for (std::size_t i = 0; i < n; ++i) {
                // Floats hold whole numbers exactly up to 2^24, so each frame number below 200000
                // stays distinct.
                frame[2 * i] = frame[2 * i + 1] = static_cast<float>(next + i);
            }
            std::size_t done = 0;
            while (done < n) {
                // push may take fewer frames than offered, or none when full; the rest is offered
                // again.
                done += ring.push(frame + 2 * done, n - done);
            }
            next += n;
        }
    });
    std::size_t expected = 0;
    float frame[2 * 50];
    bool inOrder = true;
    while (expected < kFrames) {
        const std::size_t n = ring.pop(frame, 50);
        for (std::size_t i = 0; i < n; ++i) {
            // Comparing both channels also catches a frame whose halves come from different
            // writes.
            inOrder = inOrder && frame[2 * i] == static_cast<float>(expected + i) &&
                      frame[2 * i + 1] == frame[2 * i];
        }
        expected += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

} // namespace
} // namespace kestrova::engine
