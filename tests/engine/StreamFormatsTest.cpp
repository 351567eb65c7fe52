// Every format a station may send, from a real Icecast mount fed by ffmpeg: the open is
// quick, the device plays the source's tone without gaps or clicks, the spectrum shows
// the same tone, and the station's title arrives (ICY on MP3/AAC, in-band on Ogg).
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <cstdio>

namespace kestrova::enginetest {
namespace {

class StreamFormats : public TEngineTest, public ::testing::WithParamInterface<TMount> {};

TEST_P(StreamFormats, PlaysTheSourceToneAndShowsItsSpectrum) {
    const TMount& m = GetParam();
    const TOpen open = openTimed(servers().mountUrl(m.name));
    ASSERT_NE(open.handle, 0u) << m.name;
    std::printf("[ figure ] %s open to ready: %.3f s\n", m.name, open.seconds);
    // Generous: the figure that matters is the benchmark's; this catches a hang.
    EXPECT_LT(open.seconds, 5.0);

    const std::uint64_t captureStart = fileSize(capturePath());
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    sleepSeconds(2.5);

    EXPECT_NE(BASS_ChannelIsActive(open.handle), 0u);
    float fft[512];
    ASSERT_EQ(BASS_ChannelGetData(open.handle, fft, BASS_DATA_FFT512), 512u * sizeof(float));
    const int peak = static_cast<int>(std::max_element(fft, fft + 256) - fft);
    EXPECT_EQ(peak, m.bin);
    // A Hann-windowed sine centred on its bin reads its amplitude there.
    EXPECT_NEAR(fft[m.bin], kToneRms * 1.41421356, 0.02);
    EXPECT_TRUE(std::all_of(fft, fft + 512, [](float v) { return v >= 0.0f; }));

    const double played = BASS_ChannelGetPosition(open.handle) * kSecondsPerByte;
    EXPECT_GT(played, 1.5);
    EXPECT_LT(played, 3.5);
    EXPECT_GT(BASS_StreamGetFilePosition(open.handle, BASS_FILEPOS_CURRENT), 0u);

    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(open.handle, stats));
    EXPECT_EQ(stats.title.rfind("Tone ", 0), 0u) << "title: " << stats.title;
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_TRUE(BASS_StreamFree(open.handle));

    const auto samples = readCapture(capturePath(), captureStart);
    const std::size_t start = firstSound(samples, 0.02f);
    ASSERT_LT(start, samples.size()) << "nothing was played";
    // Skip the first 0.1 s (a decoder joining mid-stream may need a frame to settle) and
    // stop well before the stream was released.
    const std::size_t from = start + 4410;
    const std::size_t count = std::min<std::size_t>(samples.size() - from, 44100 * 2 - 8820);
    const std::vector<float> steady(samples.begin() + from, samples.begin() + from + count);
    const TToneReport r = checkTone(steady, m.bin, kToneRms);
    EXPECT_GT(r.windows, 100);
    EXPECT_EQ(r.onBin, r.windows);
    EXPECT_EQ(r.quiet, 0) << "gaps in the played audio";
    // Clicks, gaps or stray bytes decoded as audio spread energy away from the tone.
    EXPECT_LT(r.worstImpurity, 0.01);
    EXPECT_NEAR(r.meanRms, kToneRms, 0.01);
}

// A station whose Content-Type names another format than it sends (AAC as audio/mpeg)
// plays what it sends: the named type only confirms the prober's guess, never overrules it.
TEST_F(TEngineTest, AacSentAsMpegPlaysItsTone) {
    const TMount mount{"/mislabelled.aac", "aac-as-mpeg", 9};
    const TOwnIcecast icecast({mount});
    ASSERT_TRUE(icecast.ready());
    // Once the source has sent more than Icecast's 64 KiB burst (4 s at 128 kbps), a new
    // listener joins mid-frame, as on any station that has run a while: the prober is then
    // unsure of 2 KiB, and the type decides unless it is checked.
    sleepSeconds(5.0);
    const TOpen open = openTimed(icecast.mountUrl(mount.name));
    ASSERT_NE(open.handle, 0u);
    std::printf("[ figure ] AAC sent as audio/mpeg: open to ready %.3f s\n", open.seconds);
    EXPECT_LT(open.seconds, 5.0);
    ASSERT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
    sleepSeconds(1.5);
    float fft[512];
    ASSERT_EQ(BASS_ChannelGetData(open.handle, fft, BASS_DATA_FFT512), 512u * sizeof(float));
    EXPECT_EQ(std::max_element(fft, fft + 256) - fft, mount.bin);
    EXPECT_NEAR(fft[mount.bin], kToneRms * 1.41421356, 0.02);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(open.handle, stats));
    EXPECT_EQ(stats.starvedPeriods, 0u);
    EXPECT_TRUE(BASS_StreamFree(open.handle));
}

INSTANTIATE_TEST_SUITE_P(Icecast, StreamFormats,
                         ::testing::ValuesIn(TTestServers::kMounts,
                                             TTestServers::kMounts + TTestServers::kMountCount),
                         [](const auto& info) { return std::string(info.param.format); });

} // namespace
} // namespace kestrova::enginetest
