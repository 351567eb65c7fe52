// The PulseAudio output against a real sound server of each test's own (null sinks, the
// sink's monitor captured with parec), playing a tone from the real Icecast: heard, under
// the player's name, volume and stop heard at once, a mixer's volume kept, the stream
// following the default sink, the server ending, coming back and hanging.
#include "engine/AudioEngine.h"
#include "engine/EngineStats.h"
#include "platform/StartPriority.h"
#include "platform/ThreadPriority.h"
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::enginetest {
namespace {

using TClock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = TClock::now() + limit;
    while (TClock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double secondsSince(TClock::time_point t0) {
    return std::chrono::duration<double>(TClock::now() - t0).count();
}

double secondsBetween(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Voluntary context switches of this process's threads, by thread: how often each went to
// sleep. The name of a thread is its comm.
std::map<std::string, long> voluntarySwitches() {
    std::map<std::string, long> byName;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return byName;
    }
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        std::ifstream in(task + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                byName[name + " " + e->d_name] += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(dir);
    return byName;
}

// The thread of this process named `name` (its comm), or 0.
pid_t threadNamed(const std::string& name) {
    pid_t found = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return 0;
    }
    while (dirent* e = readdir(dir)) {
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
        if (e->d_name[0] != '.' && comm == name) {
            found = static_cast<pid_t>(std::stol(e->d_name));
        }
    }
    closedir(dir);
    return found;
}

// The volume (per cent) of the server's only sink input, -1 without one.
int sinkInputPercent(const TSoundServer& server) {
    std::string text;
    if (!server.pactl("list sink-inputs", &text)) {
        return -1;
    }
    const auto at = text.find("\tVolume:");
    if (at == std::string::npos) {
        return -1;
    }
    const auto percent = text.find('%', at);
    auto from = text.rfind(' ', percent);
    return std::stoi(text.substr(from + 1, percent - from - 1));
}

std::string sinkInputIndex(const TSoundServer& server) {
    std::string text;
    server.pactl("list short sink-inputs", &text);
    return text.substr(0, text.find('\t'));
}

class PulseOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // A short folder name: a socket's path has room for 107 bytes.
        static int tests = 0;
        FServer = std::make_unique<TSoundServer>(TTestServers::get().workDir() + "/pulse" +
                                                 std::to_string(++tests));
        ASSERT_TRUE(FServer->ready()) << "PulseAudio did not start";
    }

    void TearDown() override {
        if (FInitialised) {
            BASS_Free();
        }
        FServer.reset();
    }

    bool init() {
        FInitialised = BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr) && BASS_Start();
        return FInitialised;
    }

    // The first mount's tone, playing.
    HSTREAM play() {
        const HSTREAM h = BASS_StreamCreateURL(TTestServers::get().mountUrl(kMount.name).c_str(), 0,
                                               kPlayerFlags, nullptr);
        EXPECT_NE(h, 0u);
        EXPECT_TRUE(BASS_StreamPlay(h, 0, 0));
        return h;
    }

    static bool flowing(const TSinkCapture& capture) {
        return waitFor([&] { return capture.flowing(); }, std::chrono::milliseconds(8000));
    }

    // The tone steady on the capture during the last `seconds`.
    void expectTone(const TSinkCapture& capture, double seconds, double level = 1.0) {
        const auto now = TClock::now();
        const auto samples = capture.samples(now - std::chrono::duration_cast<TClock::duration>(
                                                       std::chrono::duration<double>(seconds)),
                                             now);
        ASSERT_GT(samples.size(), 44100 * seconds / 2);
        const TToneReport r = checkTone(samples, kMount.bin, kToneRms * level);
        EXPECT_GE(r.onBin, r.windows * 9 / 10) << "the tone is not what the sink plays";
        EXPECT_EQ(r.quiet, 0) << "gaps in the tone";
    }

    const TMount& kMount = TTestServers::kMounts[0];
    std::unique_ptr<TSoundServer> FServer;
    bool FInitialised = false;
};

TEST_F(PulseOutput, PlaysAtTheServerUnderThePlayersName) {
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(flowing(capture));
    ASSERT_TRUE(init());
    const HSTREAM h = play();
    sleepSeconds(2.0);
    expectTone(capture, 1.5);

    std::string inputs;
    ASSERT_TRUE(FServer->pactl("list sink-inputs", &inputs));
    EXPECT_NE(inputs.find("application.name = \"Kestrova Player\""), std::string::npos);
    EXPECT_NE(inputs.find("application.id = \"kestrova-player\""), std::string::npos);
    EXPECT_NE(inputs.find("application.icon_name = \"org.kestrova.Player\""), std::string::npos);

    // The figure for the record: how often the program's threads wake while it plays.
    auto before = voluntarySwitches();
    sleepSeconds(5.0);
    std::printf("[ figure   ] wake-ups per second while playing through PulseAudio, by thread:");
    for (const auto& [name, count] : voluntarySwitches()) {
        std::printf(" %s %.1f;", name.c_str(), (count - before[name]) / 5.0);
    }
    std::printf("\n");
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
}

// The device thread is born at the program's start priority, however low the thread that
// opens the device, and is marked so that the program's idle class leaves it alone.
TEST_F(PulseOutput, TheDeviceThreadKeepsTheStartPriority) {
    const int startNice = platform::threadNice(platform::currentThreadId());
    ASSERT_LT(startNice, 19) << "start the test above the idle class";
    bool ok = false;
    std::thread ui([&] { // the user-interface thread in the idle class
        ASSERT_TRUE(platform::setThreadNice(platform::currentThreadId(), 19));
        ok = init();
    });
    ui.join();
    ASSERT_TRUE(ok);
    play();
    const pid_t device = threadNamed("kestrova-pulse");
    ASSERT_NE(device, 0) << "no device thread";
    EXPECT_LE(platform::threadNice(device), startNice);
    EXPECT_TRUE(platform::hasStartPriority(device)) << "the device thread is not marked";
}

TEST_F(PulseOutput, VolumeAndStopAreHeardAtOnceAndTheServerStreamRestsAfter) {
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(flowing(capture));
    ASSERT_TRUE(init());
    const HSTREAM h = play();
    sleepSeconds(1.5);
    expectTone(capture, 0.8);

    // 40: -23.9 dB, about a sixteenth of the tone's level.
    auto t0 = TClock::now();
    ASSERT_TRUE(BASS_SetVolume(40));
    sleepSeconds(0.8);
    // Measured to the last loud block: the capture's blocks come in bursts.
    const auto lastFull = capture.lastBlock(t0, false, kToneRms * 0.3);
    const double volumeDelay =
        lastFull == TClock::time_point::min() ? 0.0 : secondsBetween(t0, lastFull);
    std::printf("[ figure   ] volume step heard after %.3f s\n", volumeDelay);
    EXPECT_LT(volumeDelay, 0.5);
    expectTone(capture, 0.4, 0.064);

    ASSERT_TRUE(BASS_SetVolume(100));
    sleepSeconds(0.8);
    expectTone(capture, 0.4);
    t0 = TClock::now();
    ASSERT_TRUE(BASS_StreamFree(h));
    sleepSeconds(1.0);
    // Silence from the stop on: the first quiet block after the last loud one.
    const auto lastLoud = capture.lastBlock(t0, false, kToneRms * 0.02);
    const double stopDelay =
        lastLoud == TClock::time_point::min() ? 0.0 : secondsBetween(t0, lastLoud);
    std::printf("[ figure   ] stop heard after %.3f s\n", stopDelay);
    EXPECT_LT(stopDelay, 0.5);

    // Nothing plays: the device rests, and the server has no stream of ours.
    EXPECT_TRUE(
        waitFor([&] { return sinkInputIndex(*FServer).empty(); }, std::chrono::milliseconds(6000)));
    engine::TEngineStats stats;
    ASSERT_TRUE(engine::engineStats(stats));
    EXPECT_FALSE(stats.deviceOpen);

    // Playing again: the first audio comes at once, not behind queued silence.
    t0 = TClock::now();
    play();
    ASSERT_TRUE(waitFor(
        [&] { return capture.firstBlock(t0, false, kToneRms * 0.5) != TClock::time_point::max(); },
        std::chrono::milliseconds(5000)));
    std::printf("[ figure   ] from the open's start to the tone heard: %.3f s\n",
                secondsBetween(t0, capture.firstBlock(t0, false, kToneRms * 0.5)));
}

// The machine woke (logind says so): what the stream buffered before the sleep and what the
// server still queues (about 350 ms) go at once, and the station is heard again, live.
TEST_F(PulseOutput, AWakeDropsWhatTheServerQueuesAndPlaysTheStationLive) {
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(flowing(capture));
    ASSERT_TRUE(init());
    const HSTREAM h = play();
    sleepSeconds(2.0);
    expectTone(capture, 1.0);
    const auto t0 = TClock::now();
    ASSERT_TRUE(EngineResumed());
    sleepSeconds(3.0);
    // In the order the sink played it (the capture's blocks arrive in bursts): the old
    // audio, its end, a silence while the station is joined again, the station.
    const std::vector<float> after = capture.samples(t0, TClock::now());
    constexpr std::size_t kBlock = TSinkCapture::kBlockFrames; // 10 ms
    const auto loud = [&](std::size_t block, double level) {
        std::vector<float> part(after.begin() + static_cast<std::ptrdiff_t>(block * kBlock),
                                after.begin() + static_cast<std::ptrdiff_t>((block + 1) * kBlock));
        return rms(part, 0, kBlock) > level;
    };
    const std::size_t blocks = after.size() / kBlock;
    std::size_t quiet = 0;
    while (quiet < blocks && loud(quiet, kToneRms * 0.02)) {
        ++quiet;
    }
    std::size_t back = quiet;
    while (back < blocks && !loud(back, kToneRms * 0.5)) {
        ++back;
    }
    ASSERT_LT(back, blocks) << "the station is not heard again";
    const double goneAfter = static_cast<double>(quiet * kBlock) / 44100.0;
    const double backAfter = static_cast<double>(back * kBlock) / 44100.0;
    std::printf("[ figure   ] after the wake: the old audio gone in %.3f s, the station back "
                "after %.3f s\n",
                goneAfter, backAfter);
    EXPECT_LT(goneAfter, 0.15) << "the server's queue was played out";
    EXPECT_GT(backAfter - goneAfter, 0.1) << "the old audio came back";
    EXPECT_LT(backAfter, 1.5);
    engine::TStreamStats stats;
    EXPECT_TRUE(waitFor([&] { return engine::streamStats(h, stats) && stats.reconnects >= 1; },
                        std::chrono::milliseconds(3000)));
    EXPECT_EQ(stats.staleDrops, 1u);
}

// The analyser shows what is heard: the tone appears in the spectrum when it reaches the
// sink, not when it was handed to the server up to 350 ms before.
TEST_F(PulseOutput, TheSpectrumShowsTheToneWhenItIsHeard) {
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(flowing(capture));
    ASSERT_TRUE(init());
    const auto t0 = TClock::now();
    const HSTREAM h = play();
    auto shown = TClock::time_point::max();
    float fft[BASS_DATA_FFT512_FLOATS];
    while (shown == TClock::time_point::max() && secondsSince(t0) < 5) {
        if (BASS_ChannelGetData(h, fft, BASS_DATA_FFT512) == BASS_DATA_FFT512_FLOATS * 4 &&
            std::max_element(fft, fft + 256) - fft == kMount.bin && fft[kMount.bin] > 0.01f) {
            shown = TClock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(shown, TClock::time_point::max()) << "the spectrum never showed the tone";
    sleepSeconds(1.0);
    const auto heard = capture.firstBlock(t0, false, kToneRms * 0.5);
    ASSERT_NE(heard, TClock::time_point::max());
    const double early = secondsBetween(shown, heard);
    std::printf("[ figure   ] the spectrum showed the tone %.3f s before it reached the "
                "capture (parec's own 20 ms included)\n",
                early);
    EXPECT_GT(early, -0.1);
    EXPECT_LT(early, 0.12);
}

TEST_F(PulseOutput, AMixersVolumeIsKeptShownAndNeverOverridesTheNextStream) {
    ASSERT_TRUE(init());
    ASSERT_TRUE(BASS_SetVolume(80));
    HSTREAM h = play();
    ASSERT_TRUE(
        waitFor([&] { return sinkInputPercent(*FServer) == 80; }, std::chrono::milliseconds(3000)))
        << "the stream was not made at the player's volume: " << sinkInputPercent(*FServer);

    // The desktop's mixer moves it: kept as the mixer set it, and shown.
    ASSERT_TRUE(FServer->pactl("set-sink-input-volume " + sinkInputIndex(*FServer) + " 37%"));
    EXPECT_TRUE(
        waitFor([] { return EngineGetOutputVolume() == 37; }, std::chrono::milliseconds(2000)))
        << EngineGetOutputVolume();
    sleepSeconds(0.3);
    EXPECT_EQ(sinkInputPercent(*FServer), 37);

    // The player's next volume goes to the server as it is.
    ASSERT_TRUE(BASS_SetVolume(60));
    EXPECT_EQ(EngineGetOutputVolume(), 60u);
    EXPECT_TRUE(
        waitFor([&] { return sinkInputPercent(*FServer) == 60; }, std::chrono::milliseconds(2000)));

    // The server remembers what a mixer set for the application last; a stream made
    // later starts at the player's volume all the same.
    ASSERT_TRUE(FServer->pactl("set-sink-input-volume " + sinkInputIndex(*FServer) + " 15%"));
    sleepSeconds(0.3);
    ASSERT_TRUE(BASS_SetVolume(60));
    ASSERT_TRUE(BASS_StreamFree(h));
    ASSERT_TRUE(
        waitFor([&] { return sinkInputIndex(*FServer).empty(); }, std::chrono::milliseconds(6000)));
    h = play();
    ASSERT_TRUE(
        waitFor([&] { return sinkInputPercent(*FServer) != -1; }, std::chrono::milliseconds(3000)));
    sleepSeconds(0.3);
    EXPECT_EQ(sinkInputPercent(*FServer), 60);
    EXPECT_EQ(EngineGetOutputVolume(), 60u);
}

TEST_F(PulseOutput, FollowsANewDefaultSink) {
    TSinkCapture capture(*FServer, "b");
    ASSERT_TRUE(flowing(capture));
    ASSERT_TRUE(init());
    play();
    sleepSeconds(1.0);
    const auto t0 = TClock::now();
    ASSERT_TRUE(FServer->pactl("set-default-sink b"));
    ASSERT_TRUE(waitFor(
        [&] { return capture.firstBlock(t0, false, kToneRms * 0.5) != TClock::time_point::max(); },
        std::chrono::milliseconds(3000)))
        << "the stream stayed on the old default sink";
    sleepSeconds(1.0);
    expectTone(capture, 0.8);
}

TEST_F(PulseOutput, TheStreamKeepsItsPlaceWhileTheServerIsAwayAndIsHeardOnItsReturn) {
    ASSERT_TRUE(init());
    const HSTREAM h = play();
    sleepSeconds(1.0);
    FServer->kill();
    QWORD before = BASS_ChannelGetPosition(h);
    sleepSeconds(1.5);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    const double advanced = (BASS_ChannelGetPosition(h) - before) * kSecondsPerByte;
    EXPECT_GT(advanced, 1.0) << "the stream stood still while the server was away";

    ASSERT_TRUE(FServer->start());
    const auto t0 = TClock::now();
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(waitFor(
        [&] { return capture.firstBlock(t0, false, kToneRms * 0.5) != TClock::time_point::max(); },
        std::chrono::milliseconds(5000)))
        << "not heard again after the server's return";
    std::printf("[ figure   ] heard again %.2f s after the server's return (the capture's "
                "own start included)\n",
                secondsBetween(t0, capture.firstBlock(t0, false, kToneRms * 0.5)));
    sleepSeconds(1.0);
    expectTone(capture, 0.8);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
}

TEST_F(PulseOutput, AHungServerHoldsNeitherTheCloseNorTheOpen) {
    ASSERT_TRUE(init());
    play();
    sleepSeconds(1.0);
    FServer->pause();
    sleepSeconds(0.3);
    auto t0 = TClock::now();
    {
        TWatchdog watchdog("BASS_Free with a hung sound server", std::chrono::seconds(30));
        EXPECT_TRUE(BASS_Free());
    }
    FInitialised = false;
    std::printf("[ figure   ] BASS_Free with a hung server: %.2f s\n", secondsSince(t0));
    EXPECT_LT(secondsSince(t0), 2.0);

    t0 = TClock::now();
    {
        TWatchdog watchdog("BASS_Init with a hung sound server", std::chrono::seconds(30));
        EXPECT_TRUE(init()) << "a hung server must not make the engine fail";
    }
    std::printf("[ figure   ] BASS_Init with a hung server: %.2f s\n", secondsSince(t0));
    EXPECT_LT(secondsSince(t0), 2.5);
    t0 = TClock::now();
    {
        TWatchdog watchdog("BASS_Free after opening with a hung sound server",
                           std::chrono::seconds(30));
        EXPECT_TRUE(BASS_Free());
    }
    FInitialised = false;
    EXPECT_LT(secondsSince(t0), 2.0);
    FServer->resume();
}

// A stream made while the no-sound device stood in (a few periods of latency) plays on
// through the server (about 350 ms): its spectrum history must grow to reach what is heard.
TEST_F(PulseOutput, TheSpectrumReachesWhatIsHeardAfterTheDeviceChanged) {
    TSinkCapture capture(*FServer, "a");
    ASSERT_TRUE(flowing(capture));
    FServer->pause();
    ASSERT_TRUE(init());
    const HSTREAM h = play();
    sleepSeconds(0.5);
    float fft[BASS_DATA_FFT512_FLOATS];
    EXPECT_EQ(BASS_ChannelGetData(h, fft, BASS_DATA_FFT512), BASS_DATA_FFT512_FLOATS * 4);

    FServer->resume();
    const auto t0 = TClock::now();
    ASSERT_TRUE(waitFor(
        [&] { return capture.firstBlock(t0, false, kToneRms * 0.5) != TClock::time_point::max(); },
        std::chrono::milliseconds(5000)))
        << "the server's return was not heard";
    sleepSeconds(0.5);
    int good = 0;
    for (int i = 0; i < 10; ++i) {
        std::fill(std::begin(fft), std::end(fft), 0.0f);
        if (BASS_ChannelGetData(h, fft, BASS_DATA_FFT512) == BASS_DATA_FFT512_FLOATS * 4 &&
            std::max_element(fft, fft + 256) - fft == kMount.bin) {
            ++good;
        }
        sleepSeconds(0.05);
    }
    EXPECT_EQ(good, 10) << "the spectrum does not show what is heard";
}

} // namespace
} // namespace kestrova::enginetest

int main(int argc, char** argv) {
    platform::keepStartPriority(); // as the program's entry does
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kestrova::enginetest::TTestServers);
    return RUN_ALL_TESTS();
}
