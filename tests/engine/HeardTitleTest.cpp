// The title handed out is the one being heard: on a live Icecast mount whose title
// changes every 5 s, a new title arrives with audio that plays only after everything
// already buffered (seconds of it, from the server's burst at connect), and
// BASS_ChannelGetTags gives it just then, not on arrival.
#include "tests/support/EngineTest.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kestrova::enginetest {
namespace {

using TClock = std::chrono::steady_clock;

std::string heardMeta(HSTREAM handle) {
    const char* meta = BASS_ChannelGetTags(handle, BASS_TAG_META);
    return meta ? meta : "";
}

TEST_F(TEngineTest, ANewTitleIsHandedOutWhenTheAudioAfterItIsHeard) {
    const TOpen open = openTimed(servers().mountUrl("/sine.mp3"));
    ASSERT_NE(open.handle, 0u);
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    engine::TEngineStats engine;
    ASSERT_TRUE(engine::engineStats(engine));
    EXPECT_EQ(BASS_ChannelGetTags(open.handle, 0), nullptr) << "only BASS_TAG_META is offered";

    // Every title seen to arrive (after the first look, whose arrival time is unknown): the
    // stream's frames played then, and how much audio was ahead of it, the device's
    // latency included. Counted in frames played, not wall time: a device may run a little
    // slower than the clock (SDL's disk driver under a sanitizer does).
    struct TArrival {
        std::uint64_t playedFrames;
        std::uint64_t aheadFrames;
    };
    std::map<std::string, TArrival> arrivals;
    std::string lastArrived = "?", lastHeard;
    int checked = 0;
    std::uint64_t lastBuffered = 0;
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (TClock::now() < deadline && checked < 2) {
        engine::TStreamStats stats;
        ASSERT_TRUE(engine::streamStats(open.handle, stats));
        const std::string heard = heardMeta(open.handle);
        // While the reader takes in Icecast's burst it pushes seconds of audio between two
        // looks, so what was ahead of a title arriving then is not known to this test.
        const bool steady = std::llabs(static_cast<long long>(stats.bufferedFrames) -
                                       static_cast<long long>(lastBuffered)) < 44100 / 5;
        lastBuffered = stats.bufferedFrames;
        if (stats.title != lastArrived) {
            if (lastArrived != "?" && steady) {
                arrivals[stats.title] = {stats.playedFrames,
                                         stats.bufferedFrames + engine.latencyFrames};
            }
            lastArrived = stats.title;
        }
        if (heard != lastHeard) {
            lastHeard = heard;
            for (const auto& [title, arrival] : arrivals) {
                if (heard != "StreamTitle='" + title + "';") {
                    continue;
                }
                const double lagS = double(stats.playedFrames - arrival.playedFrames) / 44100.0;
                const double aheadS = double(arrival.aheadFrames) / 44100.0;
                std::printf("[ figure ] '%s' heard %.2f s of audio after it arrived, when %.2f s "
                            "were ahead of it\n",
                            title.c_str(), lagS, aheadS);
                EXPECT_GT(aheadS, 0.5) << "nothing buffered: the test shows nothing";
                // The reader looks for titles every few packets: a stamp may be a little late.
                EXPECT_NEAR(lagS, aheadS, 0.3) << title;
                ++checked;
            }
        }
        sleepSeconds(0.01);
    }
    EXPECT_EQ(checked, 2) << "titles seen to arrive and then heard in 30 s";
    EXPECT_TRUE(BASS_StreamFree(open.handle));
    EXPECT_EQ(BASS_ChannelGetTags(open.handle, BASS_TAG_META), nullptr) << "a released stream";
}

} // namespace
} // namespace kestrova::enginetest
