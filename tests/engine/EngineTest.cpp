/*
 * Gives each test a started engine with its own capture path, and holds the timing and polling
 * helpers that the tests share. SetUp must point SDL at that path before the device opens.
 * TearDown frees the engine only where BASS_Init succeeded, so a failed set-up leaves nothing to
 * undo.
 */
#include "tests/engine/EngineTest.h"

#include <cstdlib>
#include <thread>

namespace kestrova::enginetest {

void TEngineTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // A parameterised test has '/' in its name, which would read as a folder in the path.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    FCapture = servers().workDir() + "/" + name + ".raw";
    // SDL reads both when the device opens: a fresh capture file for every test.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FCapture.c_str(), 1);
    ASSERT_TRUE(BASS_Init(device(), 44100, 0, nullptr));
    // Set before BASS_Start, so that TearDown still frees the engine if the start fails.
    FInitialised = true;
    ASSERT_TRUE(BASS_Start());
}

void TEngineTest::TearDown() {
    if (FInitialised) {
        BASS_Free();
    }
}

TEngineTest::TOpen TEngineTest::openTimed(const std::string& url, DWORD flags) {
    const auto t0 = std::chrono::steady_clock::now();
    TOpen r;
    r.handle = BASS_StreamCreateURL(url.c_str(), 0, flags, nullptr);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

bool TEngineTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

void TEngineTest::sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace kestrova::enginetest
