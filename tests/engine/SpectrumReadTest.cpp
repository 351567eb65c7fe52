// The spectrum while a steady tone plays, asked for right after each of many device
// periods: every answer shows the tone, or fails saying there is nothing to show. A
// spectrum of zeros handed out as a success is what made the analyser's bars jump.
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrova::enginetest {
namespace {

class SpectrumRead : public TEngineTest, public ::testing::WithParamInterface<int> {
protected:
    int device() const override { return GetParam(); }
};

std::uint64_t deviceFrames() {
    engine::TEngineStats stats;
    return engine::engineStats(stats) ? stats.deviceFrames : 0;
}

TEST_P(SpectrumRead, EveryAnswerAfterADevicePeriodShowsTheToneOrSaysThereIsNone) {
    const TMount& m = TTestServers::kMounts[0];
    const HSTREAM stream = openTimed(servers().mountUrl(m.name)).handle;
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_StreamPlay(stream, -1, 0));
    sleepSeconds(0.3); // past the device's latency: what is heard is the stream now

    int shown = 0;
    int none = 0;
    std::uint64_t last = deviceFrames();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t now = deviceFrames();
        if (now == last) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        last = now;
        float fft[512];
        std::fill_n(fft, 512, -1.0f);
        if (BASS_ChannelGetData(stream, fft, BASS_DATA_FFT512) == BASS_ERROR_DWORD) {
            ++none;
            EXPECT_TRUE(std::all_of(fft, fft + 512, [](float v) { return v == 0.0f; }));
            continue;
        }
        ++shown;
        const int peak = static_cast<int>(std::max_element(fft, fft + 256) - fft);
        ASSERT_EQ(peak, m.bin) << "answer " << shown << ": a success without the tone";
        ASSERT_GT(fft[m.bin], 0.5 * kToneRms * 1.41421356);
    }
    // About 43 periods a second: the answers must be there, not failures throughout.
    EXPECT_GT(shown, 60);
    EXPECT_EQ(none, 0) << "the history ran short of the heard window";
    EXPECT_TRUE(BASS_StreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Devices, SpectrumRead,
                         ::testing::Values(BASS_DEVICE_DEFAULT, BASS_DEVICE_NOSOUND),
                         [](const auto& info) {
                             return info.param == BASS_DEVICE_NOSOUND ? "NoSound" : "Sdl";
                         });

} // namespace
} // namespace kestrova::enginetest
