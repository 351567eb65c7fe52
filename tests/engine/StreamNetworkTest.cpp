// A link that fails where nothing says so: the program's own loopback (OwnNetwork.h), on
// which the link to the station (a clean weather proxy in front of the Icecast it starts,
// so that Icecast's sources stay connected) loses every packet for a while, or a share of
// them, and then none. What the listener hears is read from the clock tone, as in the weather
// tests.
#include "tests/engine/OwnNetwork.h"
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::enginetest {
namespace {

std::string gOutside; // why the program could not make a network of its own, or ""

class OwnNetwork : public TEngineTest {
protected:
    void SetUp() override {
        if (!gOutside.empty()) {
            GTEST_SKIP() << "no network of its own: " << gOutside;
        }
        TEngineTest::SetUp();
    }

    // Plays the clock mount for 6 s (through `weather`), puts `fault` on the station's port
    // for `seconds`, takes it away (and calls `cleared`) and listens 6 s more: the seconds
    // until the station was heard again after that (0: it still played), with what was
    // heard and the stream's figures.
    double heardAgainAfter(const std::function<bool(TPortFault&)>& fault, double seconds,
                           TClockReport& heard, engine::TStreamStats& stats,
                           const std::vector<std::string>& weather = {},
                           const std::function<void()>& cleared = {}) {
        const TMount& mount = TTestServers::kClockMounts[0];
        const TWeatherProxy station(servers().icecastPort(), weather);
        EXPECT_TRUE(station.ready());
        const HSTREAM h = openTimed(station.url(mount.name)).handle;
        EXPECT_NE(h, 0u);
        if (h == 0) {
            return -1;
        }
        EXPECT_TRUE(BASS_StreamPlay(h, -1, 0));
        sleepSeconds(6);
        TPortFault link(station.port());
        EXPECT_TRUE(fault(link));
        sleepSeconds(seconds);
        EXPECT_TRUE(link.clear());
        if (cleared) {
            cleared();
        }
        const std::uint64_t backAt = fileSize(capturePath()) / 4; // frames
        sleepSeconds(6);
        EXPECT_TRUE(engine::streamStats(h, stats));
        heard = checkClock(readCapture(capturePath(), 0), mount.clockHz, kToneRms);
        EXPECT_TRUE(BASS_StreamFree(h));
        return secondsUntilHeard(heard, backAt);
    }
};

// Every packet lost for 15 s, longer than the buffer: the attempts that hang unanswered
// are made afresh every 2 s and nothing answers at all, so the waits stay at a second and
// the first attempt after the partition is one of those.
TEST_F(OwnNetwork, AfterAPartitionTheStationIsHeardAgainWithinMoments) {
    TClockReport heard;
    engine::TStreamStats stats;
    const double after =
        heardAgainAfter([](TPortFault& link) { return link.partition(); }, 15, heard, stats);
    std::printf("[ figure ] a 15 s partition: heard %.1f s after it ended; %llu reconnects, "
                "%.1f s silent\n",
                after, static_cast<unsigned long long>(stats.reconnects), heard.silentSeconds);
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_GE(after, 0.0) << "never heard again: " << heard.runs;
    EXPECT_LE(after, 3.0) << heard.runs;
    // (Whether anything repeats the clock cannot tell here: it names the source's second
    // mod 20, and the station comes back some 17 s further on.)
}

// A third of the packets lost for 20 s while the station drops every connection 6 s after
// it opens: a connect whose SYN is lost would wait for TCP's retransmits (1 s, then 3 s);
// it is made afresh after 2 s instead. (An open connection rides such a loss out on the
// loopback, whose round trip is short.)
TEST_F(OwnNetwork, AfterHeavyPacketLossTheStationIsHeardAgainWithinMoments) {
    TClockReport heard;
    engine::TStreamStats stats;
    const double after = heardAgainAfter([](TPortFault& link) { return link.loss(30); }, 20, heard,
                                         stats, {"--cut-after", "6"});
    std::printf("[ figure ] 30 %% loss for 20 s, connections cut after 6 s: heard %.1f s after "
                "it ended; %llu reconnects, %.1f s silent, %.1f s repeated\n",
                after, static_cast<unsigned long long>(stats.reconnects), heard.silentSeconds,
                heard.repeatedSeconds);
    EXPECT_GE(stats.reconnects, 3u);
    EXPECT_GE(after, 0.0) << "never heard again: " << heard.runs;
    EXPECT_LE(after, 4.0) << heard.runs;
}

// The same partition, but the desktop says there is no network meanwhile and that it is
// back as the link returns. While it says there is none, no attempt is abandoned (each
// hangs in TCP's retransmits until it fails) and the waits grow; when it says the network
// is back, the wait ends at once, and an attempt hanging then is made afresh instead of
// waiting for its next retransmit (up to 4 s later).
TEST_F(OwnNetwork, TheAttemptHangingWhenTheNetworkIsSaidToBeBackStartsAfresh) {
    struct TBackAfter {
        ~TBackAfter() { EngineNetworkChanged(1); }
    } restore;
    TClockReport heard;
    engine::TStreamStats stats;
    const double after = heardAgainAfter(
        [](TPortFault& link) { return link.partition() && EngineNetworkChanged(0); }, 15, heard,
        stats, {}, [] { EngineNetworkChanged(1); });
    std::printf("[ figure ] a 15 s partition the desktop told of: heard %.1f s after it said the "
                "network is back; %llu reconnects\n",
                after, static_cast<unsigned long long>(stats.reconnects));
    EXPECT_GE(stats.reconnects, 1u);
    EXPECT_GE(after, 0.0) << "never heard again: " << heard.runs;
    EXPECT_LE(after, 2.0) << heard.runs;
}

} // namespace
} // namespace kestrova::enginetest

int main(int argc, char** argv) {
    // Before anything starts a thread: a process with threads cannot enter a user namespace.
    kestrova::enginetest::gOutside = kestrova::enginetest::enterOwnNetwork();
    // The servers shared by the other suites live on the machine's loopback: this program
    // starts its own, inside.
    ::unsetenv("KESTROVA_TEST_SERVERS");
    ::testing::InitGoogleTest(&argc, argv);
    if (kestrova::enginetest::gOutside.empty()) {
        ::testing::AddGlobalTestEnvironment(new kestrova::enginetest::TTestServers);
    }
    return RUN_ALL_TESTS();
}
