// Name lookups slower than an open may take: FFmpeg resolves a station's host with a plain
// getaddrinfo, which nothing interrupts. The open still ends by its deadline, BASS_Free
// does not wait for the lookup, and the engine works again while it still runs. A program
// of its own, since the slow name server (SlowResolver.h) takes over every lookup in it.
#include "tests/engine/SlowResolver.h"
#include "tests/support/EngineTest.h"

#include <cstdio>

namespace kestrova::enginetest {
namespace {

class SlowLookup : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }

    // The fault server's endless MP3, behind a host name whose lookup takes `seconds`.
    static std::string station(int seconds) {
        return slowHostUrl(seconds, TTestServers::get().faultPort(), "/plain.mp3");
    }
};

// The open deadline (12 s) holds though the lookup alone takes 30 s.
TEST_F(SlowLookup, OpenFailsByItsDeadline) {
    const int started = slowLookupsStarted();
    const TOpen open = openBounded(station(30), std::chrono::seconds(45));
    std::printf("[ figure ] open through a 30 s lookup: %.2f s\n", open.seconds);
    EXPECT_EQ(open.handle, 0u);
    EXPECT_LE(open.seconds, 13.0);
    EXPECT_GT(slowLookupsStarted(), started) << "the lookup did not reach the slow name server";
}

// The window closes while the connect worker's open waits for a name server: BASS_Free
// returns at once (the open with it, empty-handed), and a new engine plays a station,
// found through a lookup of its own, while the old lookup still runs.
TEST_F(SlowLookup, FreeDoesNotWaitForALookupAndTheEngineWorksAfterIt) {
    const int started = slowLookupsStarted();
    TPendingOpen open(station(30));
    ASSERT_TRUE(waitFor([&] { return slowLookupsStarted() > started; }, std::chrono::seconds(5)))
        << "the lookup did not reach the slow name server";
    sleepSeconds(1.0);
    ASSERT_FALSE(open.wait(std::chrono::seconds(0))) << "the open returned during the lookup";
    double freeSeconds = 0;
    {
        const TWatchdog watchdog("BASS_Free during a name lookup", std::chrono::seconds(120));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(BASS_Free());
        freeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("[ figure ] BASS_Free during a name lookup: %.2f s\n", freeSeconds);
    EXPECT_LE(freeSeconds, 1.5);
    EXPECT_TRUE(open.wait(std::chrono::milliseconds(500))) << "the open outlived BASS_Free";
    EXPECT_EQ(open.handle(), 0u);

    ASSERT_TRUE(BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr));
    ASSERT_TRUE(BASS_Start());
    const bool lookupStillRuns = slowLookupsEnded() < slowLookupsStarted();
    const TOpen again = openBounded(station(1), std::chrono::seconds(20));
    ASSERT_NE(again.handle, 0u);
    ASSERT_TRUE(BASS_StreamPlay(again.handle, -1, 0));
    sleepSeconds(1.0);
    const QWORD played = BASS_ChannelGetPosition(again.handle);
    EXPECT_GT(played, 0u);
    EXPECT_NE(played, ~QWORD{0});
    EXPECT_TRUE(lookupStillRuns) << "no lookup was left running: the case shows nothing";
}

} // namespace
} // namespace kestrova::enginetest

int main(int argc, char** argv) {
    using kestrova::enginetest::TTestServers;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TTestServers(TTestServers::TScope::tsFaultServerOnly));
    return RUN_ALL_TESTS();
}
