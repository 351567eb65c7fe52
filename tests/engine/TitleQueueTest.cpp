// The title handed out is the one being heard: stamped where it arrived in the stream,
// it waits until the ear reaches that frame.
#include "engine/TitleQueue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

struct TStep {
    enum { arrive, hear } kind;
    std::uint64_t frame;
    std::string title;                 // arrive: what came
    std::optional<std::string> expect; // hear: what is heard at `frame`
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
};

const TCase kCases[] = {
    {"nothing before the first title is heard",
     {{TStep::hear, 0, "", std::nullopt},
      {TStep::arrive, 44100, "A - One", {}},
      {TStep::hear, 44099, "", std::nullopt},
      {TStep::hear, 44100, "", "A - One"}}},
    {"a title that arrives while another plays waits for its frame",
     {{TStep::arrive, 0, "A - One", {}},
      {TStep::arrive, 200000, "B - Two", {}},
      {TStep::hear, 10, "", "A - One"},
      {TStep::hear, 199999, "", "A - One"},
      {TStep::hear, 200000, "", "B - Two"},
      {TStep::hear, 900000, "", "B - Two"}}},
    {"an empty title clears, and a title repeated is no change",
     {{TStep::arrive, 0, "A - One", {}},
      {TStep::arrive, 1000, "A - One", {}},
      {TStep::arrive, 2000, "", {}},
      {TStep::hear, 1500, "", "A - One"},
      {TStep::hear, 2000, "", ""}}},
    {"a listener far behind jumps to the newest heard",
     {{TStep::arrive, 0, "1", {}},
      {TStep::arrive, 100, "2", {}},
      {TStep::arrive, 200, "3", {}},
      {TStep::arrive, 300, "4", {}},
      {TStep::hear, 250, "", "3"},
      {TStep::hear, 100, "", "3"}}}, // what was heard stays; the past is gone
};

TEST(TitleQueue, HandsOutTheTitleBeingHeard) {
    for (const TCase& c : kCases) {
        TTitleQueue q;
        int i = 0;
        for (const TStep& s : c.steps) {
            if (s.kind == TStep::arrive) {
                q.push(s.title, s.frame);
            } else {
                EXPECT_EQ(q.heard(s.frame), s.expect) << c.name << ", step " << i;
            }
            ++i;
        }
    }
}

TEST(TitleQueue, AFloodKeepsItBoundedWithTheCurrentAndTheNewestTitle) {
    TTitleQueue q;
    q.push("playing", 0);
    ASSERT_EQ(q.heard(0), "playing");
    for (int k = 1; k <= 1000; ++k) {
        q.push(std::string("t").append(std::to_string(k)), static_cast<std::uint64_t>(k) * 10);
    }
    EXPECT_EQ(q.newest(), "t1000");
    EXPECT_EQ(q.heard(5), "playing") << "the title being heard is not merged away early";
    // Merged titles play early rather than late: something newer is heard at each step,
    // and the newest comes at its own stamp.
    EXPECT_NE(q.heard(10), "playing");
    EXPECT_NE(q.heard(9990), "t1000");
    EXPECT_EQ(q.heard(10000), "t1000");
}

} // namespace
} // namespace kestrova::engine
