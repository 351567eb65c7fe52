// What a stream does with its station's memory: a pause, while the station goes on being
// read into it, resumed where the listener paused; seeks within it and back to live; the
// song heard saved from its start. Judged by ear from the clock tone, whose frequency
// tells the second of the source it came from.
#include "tests/support/AudioCheck.h"
#include "tests/support/EngineTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::enginetest {
namespace {

class Pause : public TEngineTest {
protected:
    // The mp3 clock's burst full (4 s), as a station's is.
    void SetUp() override {
        TEngineTest::SetUp();
        sleepSeconds(std::max(0.0, 6.0 - servers().icecastUpSeconds()));
    }

    // The source's second heard last before capture sample `at`, and the first heard
    // from it on.
    static std::pair<int, int> secondsAround(const TClockReport& heard, std::size_t at) {
        const std::size_t w = at / kClockWindow;
        int before = -1;
        for (std::size_t i = 0; i + 1 < w && i < heard.seconds.size(); ++i) {
            before = heard.seconds[i] >= 0 ? heard.seconds[i] : before;
        }
        int after = -1;
        for (std::size_t i = w + 1; i < heard.seconds.size() && after < 0; ++i) {
            after = heard.seconds[i];
        }
        return {before, after};
    }
};

// Paused for 20 s and resumed: the listener hears the source on from the second they
// paused in, nothing repeated, missing or jumping, and is 20 s behind live.
TEST_F(Pause, ResumesExactlyWherePaused) {
    constexpr double kPauseSeconds = 20;
    const HSTREAM h = openTimed(servers().mountUrl("/clock.mp3")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    EXPECT_EQ(EngineBehindLive(h), 0u);
    sleepSeconds(5);
    EXPECT_FALSE(EnginePause(0));
    ASSERT_TRUE(EnginePause(h));
    const std::uint64_t pausedAt = fileSize(capturePath());
    EXPECT_FALSE(EnginePause(h)); // paused already
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    const QWORD playedAtPause = BASS_ChannelGetPosition(h);
    sleepSeconds(kPauseSeconds);
    engine::TStreamStats paused;
    ASSERT_TRUE(engine::streamStats(h, paused));
    EXPECT_EQ(BASS_ChannelGetPosition(h), playedAtPause); // the play time stands still
    const double behindPaused = EngineBehindLive(h) / 1000.0;
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const std::uint64_t resumedAt = fileSize(capturePath());
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    sleepSeconds(6);
    const double behind = EngineBehindLive(h) / 1000.0;
    engine::TStreamStats after;
    ASSERT_TRUE(engine::streamStats(h, after));
    EXPECT_TRUE(BASS_StreamFree(h));

    std::vector<float> audio = readCapture(capturePath(), 0);
    // From a second after the first sound: a decoder joining mid-stream may skip its first
    // frames.
    const std::size_t from = std::min(audio.size(), firstSound(audio, 0.01f) + 44100);
    audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(from));
    const TClockReport heard = checkClock(audio, 600, kToneRms);
    const std::size_t pauseSample = pausedAt / 4 - from;
    const std::size_t resumeSample = resumedAt / 4 - from;
    const auto [before, afterResume] = secondsAround(heard, resumeSample);
    std::printf("[ figure ] paused %.0f s: %.2f s behind live paused, %.2f s after; the "
                "memory held %.1f s in %zu bytes, %.1f s of it unplayed; heard %.1f s "
                "repeated, %.1f s missing, %d discontinuities, %.1f s silent; second %d "
                "before the pause, %d after the resume\n",
                kPauseSeconds, behindPaused, behind, paused.memoryUs / 1e6, paused.memoryBytes,
                paused.unplayedUs / 1e6, heard.repeatedSeconds, heard.missingSeconds,
                heard.discontinuities, heard.silentSeconds, before, afterResume);
    EXPECT_TRUE(paused.paused);
    EXPECT_NEAR(behindPaused, kPauseSeconds, 0.3);
    EXPECT_NEAR(behind, kPauseSeconds, 0.3);
    EXPECT_FALSE(after.paused);
    // The reader read on into the memory: all that the ring had no room for waits there.
    EXPECT_GT(paused.unplayedUs / 1e6, kPauseSeconds - 6.5);
    EXPECT_GT(after.unplayedUs / 1e6, kPauseSeconds - 6.5); // and plays from it
    EXPECT_EQ(after.reconnects, 0u);
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.missingSeconds, 0.0) << heard.runs;
    EXPECT_EQ(heard.discontinuities, 0) << heard.runs;
    EXPECT_NEAR(heard.silentSeconds, kPauseSeconds, 0.4) << heard.runs;
    ASSERT_GE(before, 0);
    const int ahead = (afterResume - before + kClockSteps) % kClockSteps;
    EXPECT_LE(ahead, 1) << heard.runs;
    EXPECT_GT(resumeSample, pauseSample);
}

// A pause longer than the memory (6 s here): what the ring holds plays on from the pause,
// then the oldest packet the memory kept, with a fade; once past it, the listener is as far
// behind live as the clock heard says.
TEST_F(Pause, LongerThanTheMemoryGoesOnFromItsOldest) {
    ASSERT_TRUE(EngineSetMemory(6, 32u << 20));
    const HSTREAM h = openTimed(servers().mountUrl("/clock.mp3")).handle;
    ASSERT_TRUE(EngineSetMemory(1800, 32u << 20)); // the default, for the cases after
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepSeconds(3);
    ASSERT_TRUE(EnginePause(h));
    EXPECT_FALSE(EnginePauseOverran(h));
    sleepSeconds(16);
    engine::TStreamStats paused;
    ASSERT_TRUE(engine::streamStats(h, paused));
    EXPECT_TRUE(EnginePauseOverran(h));
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const std::uint64_t resumedAt = fileSize(capturePath());
    sleepSeconds(9);
    const double behind = EngineBehindLive(h) / 1000.0;
    EXPECT_TRUE(EnginePauseOverran(h)) << "until the place heard moves";
    ASSERT_TRUE(EngineBackToLive(h));
    EXPECT_FALSE(EnginePauseOverran(h));
    EXPECT_TRUE(BASS_StreamFree(h));

    std::vector<float> audio = readCapture(capturePath(), 0);
    const std::size_t from = std::min(audio.size(), firstSound(audio, 0.01f) + 44100);
    audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(from));
    const TClockReport heard = checkClock(audio, 600, kToneRms);
    const auto [before, afterResume] = secondsAround(heard, resumedAt / 4 - from);
    // Live before the pause, and after the jump (the ring's 5.9 s after the resume).
    const double live = clockOffset(audio, heard, 0);
    const double after =
        clockOffset(audio, heard, (resumedAt / 4 - from + 7 * 44100) / kClockWindow);
    const double heardBehind = offsetMoved(after, live);
    std::printf("[ figure ] paused 16 s with 6 s of memory: it held %.1f s; %.2f s behind "
                "live after (the clock heard says %.2f s); heard %.1f s repeated, %.1f s "
                "missing\n",
                paused.memoryUs / 1e6, behind, heardBehind, heard.repeatedSeconds,
                heard.missingSeconds);
    EXPECT_LE(paused.memoryUs, 6'000'000);
    EXPECT_GT(paused.memoryUs, 5'000'000);
    ASSERT_GE(before, 0);
    EXPECT_LE((afterResume - before + kClockSteps) % kClockSteps, 1) << heard.runs;
    EXPECT_EQ(heard.repeatedSeconds, 0.0) << heard.runs;
    EXPECT_GT(heard.missingSeconds, 2.0) << heard.runs; // what the memory let go
    EXPECT_NEAR(behind, heardBehind, 0.3) << heard.runs;
}

// Seeks within the memory land where they were asked to, to a few hundredths of a second:
// 10 s back, 5 s on, and back to live, where a live listener hears the station.
TEST_F(Pause, SeeksAndBackToLiveLandWhereAsked) {
    const HSTREAM h = openTimed(servers().mountUrl("/clock.mp3")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    sleepSeconds(12);
    EXPECT_GT(EngineSeekable(h), 14'000u);
    struct TStep {
        const char* what;
        int ms; // 0: back to live
        double moved;
        double behind;
    } steps[] = {{"10 s back", -10'000, -10, 10}, {"5 s on", 5'000, 5, 5}, {"live", 0, 0, 0}};
    std::vector<std::uint64_t> at;
    for (const TStep& step : steps) {
        at.push_back(fileSize(capturePath()) / 4);
        ASSERT_TRUE(step.ms != 0 ? EngineSeek(h, step.ms) : EngineBackToLive(h));
        sleepSeconds(4);
        EXPECT_NEAR(EngineBehindLive(h) / 1000.0, step.behind, 0.05) << step.what;
    }
    EXPECT_FALSE(EngineSeek(0, 1000));
    EXPECT_TRUE(BASS_StreamFree(h));

    const std::vector<float> audio = readCapture(capturePath(), 0);
    const TClockReport heard = checkClock(audio, 600, kToneRms);
    const std::size_t settle = 3 * kClockWindow; // the fades around a seek
    double before = clockOffset(audio, heard, (at[0] - 3 * 44100) / kClockWindow);
    const double live = before;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const double after = clockOffset(audio, heard, (at[i] + settle) / kClockWindow);
        const double moved = offsetMoved(before, after);
        std::printf("[ figure ] seek %s: the clock moved %+.3f s (asked %+.0f s)\n", steps[i].what,
                    moved, steps[i].moved);
        if (steps[i].ms != 0) {
            // (The clock tells seconds mod 20: 10 s back reads as 10 s on.)
            EXPECT_NEAR(offsetMoved(steps[i].moved, moved), 0.0, 0.2) << steps[i].what << "\n"
                                                                      << heard.runs;
        } else {
            // Live as the open was: a live join's buffer (Icecast's burst) from the newest.
            EXPECT_NEAR(offsetMoved(live, after), 0.0, 1.5) << heard.runs;
        }
        before = after;
    }
}

// The audio of one file, decoded (mono, 44100 Hz); empty when it does not decode to its end.
std::vector<float> decodeFile(const std::string& file) {
    const std::string raw = file + ".raw";
    const std::string cmd =
        "ffmpeg -nostdin -v error -i '" + file + "' -f s16le -ac 2 -ar 44100 -y '" + raw + "'";
    if (std::system(cmd.c_str()) != 0) {
        return {};
    }
    std::vector<float> audio = readCapture(raw, 0);
    std::filesystem::remove(raw);
    return audio;
}

// The files of `folder` whose name holds `part`.
std::vector<std::string> filesNamed(const std::string& folder, const std::string& part) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(part) != std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Save this song, pressed 2 s into a title, while Record records the same station: one
// file named after the title, from its first packet (taken from the memory) to the next
// title's, holding just what Record's file of that title holds, decoding whole, with no
// repeat and no gap.
TEST_F(Pause, SaveThisSongWritesTheTitleFromItsStart) {
    char pattern[] = "/tmp/kestrova-song-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string songs = std::string(pattern) + "/songs";
    const std::string recorded = std::string(pattern) + "/recorded";
    ASSERT_TRUE(EngineRecordStart(recorded.c_str()));
    const HSTREAM h = openTimed(servers().mountUrl("/clock.mp3")).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const auto heard = [h] {
        const char* meta = BASS_ChannelGetTags(h, BASS_TAG_META);
        return std::string(meta ? meta : "");
    };
    EXPECT_FALSE(EngineCanSaveSong(h)) << "the title joined mid-way: its start was never read";
    // The second change of title heard (the first may come within the server's burst),
    // and 2 s into it.
    std::string meta = heard();
    for (int change = 0; change < 2; ++change) {
        const std::string before = meta;
        ASSERT_TRUE(waitFor([&] { return (meta = heard()) != before && !meta.empty(); },
                            std::chrono::seconds(15)));
    }
    sleepSeconds(2);
    ASSERT_EQ(heard(), meta) << "titles change every 5 s";
    ASSERT_TRUE(EngineCanSaveSong(h));
    EXPECT_FALSE(EngineSaveSong(h, ""));
    ASSERT_TRUE(EngineSaveSong(h, songs.c_str()));
    // The next title is read seconds before it is heard: the file may be whole at once.
    ASSERT_TRUE(
        waitFor([] { return EngineSaveState() == ENGINE_RECORD_OFF; }, std::chrono::seconds(10)));
    // Record's file of the title ends where the next one's audio begins.
    ASSERT_TRUE(waitFor([&] { return heard() != meta; }, std::chrono::seconds(10)));
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_TRUE(EngineRecordStop());
    sleepSeconds(1.0); // the files are finished by the recorders' own threads

    const std::string title = meta.substr(13, meta.size() - 15); // "StreamTitle='...';"
    ASSERT_EQ(filesNamed(songs, "").size(), 1u);
    const std::vector<std::string> saved = filesNamed(songs, title);
    const std::vector<std::string> whole = filesNamed(recorded, title);
    ASSERT_EQ(saved.size(), 1u) << "named after " << title;
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<float> song = decodeFile(saved[0]);
    const std::vector<float> reference = decodeFile(whole[0]);
    ASSERT_FALSE(song.empty()) << "does not decode to its end";
    const TClockReport clock = checkClock(song, 600, kToneRms);
    std::printf("[ figure ] saved '%s' pressed 2 s into it: %.2f s, Record's file of it %.2f s; "
                "%.1f s repeated, %.1f s missing, %d discontinuities\n",
                std::filesystem::path(saved[0]).filename().c_str(), song.size() / 44100.0,
                reference.size() / 44100.0, clock.repeatedSeconds, clock.missingSeconds,
                clock.discontinuities);
    EXPECT_EQ(song, reference) << "not what Record holds of the title";
    EXPECT_GT(song.size(), 3 * 44100u);
    EXPECT_EQ(clock.repeatedSeconds, 0.0) << clock.runs;
    EXPECT_EQ(clock.missingSeconds, 0.0) << clock.runs;
    EXPECT_EQ(clock.discontinuities, 0) << clock.runs;
    if (std::getenv("KESTROVA_KEEP_TEST_DIR") == nullptr) {
        std::filesystem::remove_all(pattern);
    }
}

// A title that goes on across a fresh join (a station of its own whose titles last 20 s,
// away for 8 s from 4 s into one): Save this song, pressed after the join, writes it from
// its start, before the join, to the end of the stream, one file holding just what Record
// holds of it, decoding whole; the audio the join missed is missing from it, nothing
// repeats.
TEST_F(Pause, SaveThisSongGoesAcrossAFreshJoin) {
    const TMount& mount = TTestServers::kClockMounts[0];
    const TOwnIcecast station({mount}, {"--title-every", "20"});
    ASSERT_TRUE(station.ready());
    const auto up = std::chrono::steady_clock::now(); // its first title begins about here
    const TWeatherProxy proxy(station.port(), {"--down-at", "24", "--down-for", "8"});
    ASSERT_TRUE(proxy.ready());
    char pattern[] = "/tmp/kestrova-song-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string songs = std::string(pattern) + "/songs";
    const std::string recorded = std::string(pattern) + "/recorded";
    ASSERT_TRUE(EngineRecordStart(recorded.c_str()));
    const HSTREAM h = openTimed(proxy.url(mount.name)).handle;
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamPlay(h, -1, 0));
    const auto at = [up](double seconds) {
        std::this_thread::sleep_until(up +
                                      std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    };
    at(35);
    engine::TStreamStats stats;
    ASSERT_TRUE(engine::streamStats(h, stats));
    ASSERT_EQ(stats.freshJoins, 1u) << "the drop outlasted the burst";
    const char* meta = BASS_ChannelGetTags(h, BASS_TAG_META);
    const std::string heard = meta ? meta : "";
    ASSERT_TRUE(EngineCanSaveSong(h)) << heard;
    ASSERT_TRUE(EngineSaveSong(h, songs.c_str()));
    at(38);
    EXPECT_EQ(EngineSaveState(), ENGINE_RECORD_ON) << "the title goes on";
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_TRUE(EngineRecordStop());
    sleepSeconds(1.0); // the files are finished by the recorders' own threads

    const std::string title = heard.substr(13, heard.size() - 15); // "StreamTitle='...';"
    const std::vector<std::string> saved = filesNamed(songs, title);
    const std::vector<std::string> whole = filesNamed(recorded, title);
    ASSERT_EQ(filesNamed(songs, "").size(), 1u);
    ASSERT_EQ(saved.size(), 1u) << "named after " << title;
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<float> song = decodeFile(saved[0]);
    ASSERT_FALSE(song.empty()) << "does not decode to its end";
    const TClockReport clock = checkClock(song, mount.clockHz, kToneRms);
    std::printf("[ figure ] saved '%s' across a fresh join: %.2f s; %.1f s repeated, %.1f s "
                "missing (the join's), %d discontinuities\n",
                std::filesystem::path(saved[0]).filename().c_str(), song.size() / 44100.0,
                clock.repeatedSeconds, clock.missingSeconds, clock.discontinuities);
    // Record's file stops as the stream is freed, the reader's last packet or two after.
    const std::vector<float> reference = decodeFile(whole[0]);
    ASSERT_GE(song.size(), reference.size());
    EXPECT_LE(song.size() - reference.size(), 2 * 1152u);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), song.begin()))
        << "not what Record holds of the title";
    // From 20 s to the drop at 24 s, and from the join to the stream's end at 38 s.
    EXPECT_GT(song.size(), 8 * 44100u);
    EXPECT_EQ(clock.repeatedSeconds, 0.0) << clock.runs;
    EXPECT_GT(clock.missingSeconds, 1.0) << clock.runs;
    if (std::getenv("KESTROVA_KEEP_TEST_DIR") == nullptr) {
        std::filesystem::remove_all(pattern);
    }
}

} // namespace
} // namespace kestrova::enginetest
