/*
 * Checks the texts of the status readout: the running banner when idle, the arrow frames while
 * connecting and the play time while playing. StatusStep takes the state, the banner position by
 * reference and the label now shown, and gives either a new text or nothing, which leaves the
 * label alone. The play time tests go through the fake engine and the global StreamHandle, so they
 * reset the fake and set the handle before asking for a text.
 */
#include "playback/StatusReadout.h"
#include "tests/fakeengine/FakeEngine.h"

#include "BuildSettings.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StatusReadout, BannerIsSixtyCharactersAroundTheHomePageHost) {
    const std::string& banner = BannerText();
    ASSERT_EQ(banner.size(), 60u);
    EXPECT_EQ(banner.substr(0, 38), "    <<<<  Kestrova Player       <<<<  ");
    const std::string host = settings::HomePageHost;
    EXPECT_EQ(banner.substr(38, host.size()), host);
    // The fixed part takes 38 of the 60 characters, which leaves at most 22 for the host. With
    // exactly 22 the search starts at the end of the text and still gives npos.
    EXPECT_EQ(banner.find_first_not_of(' ', 38 + host.size()), std::string::npos);
}

TEST(StatusReadout, BannerStepsThroughPositionsWithoutWrapping) {
    const std::string& banner = BannerText();
    struct {
        int tagBefore;
        int tagAfter;
        std::string text;
    } const cases[] = {
        {0, 1, "    "},                 // the first event after start: position 1
        {4, 5, "<<<<"},                 // the fifth
        {10, 11, "Kest"},               // the eleventh
        {56, 57, banner.substr(56, 4)}, // the last four characters
        {57, 58, banner.substr(57, 3)}, // only three left
        {58, 59, banner.substr(58, 2)}, // only two
        {59, 0, "    "},                // position 0 shows what position 1 shows
    };
    // The text is up to four characters from offset tagAfter - 1, so position 5 shows offsets 4 to
    // 7. Position 59 steps to 0, not 60, so the window does not shrink to one character.
    for (const auto& c : cases) {
        int tag = c.tagBefore;
        const auto text = StatusStep(TPlayerState::psIdle, tag, "whatever");
        SCOPED_TRACE(c.tagBefore);
        EXPECT_EQ(tag, c.tagAfter);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

TEST(StatusReadout, ConnectingFramesCycleOnlyFromAKnownFrame) {
    int tag = 7;
    std::string label = ">   <";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        // The result is fed back as the label because the next frame follows from the text shown,
        // not from a counter.
        label = StatusStep(TPlayerState::psConnecting, tag, label).value();
        seen.push_back(label);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{">>  <", ">> <<", ">   <", ">>  <"}));
    EXPECT_FALSE(StatusStep(TPlayerState::psConnecting, tag, "Tarvik"));
    EXPECT_FALSE(StatusStep(TPlayerState::psFailed, tag, "n/a"));
    EXPECT_EQ(tag, 7) << "only the banner moves the position";
}

TEST(StatusReadout, ElapsedTextTellsWholePlayedSecondsHalvesToEven) {
    fake::reset();
    fake::setActive(true);
    StreamHandle = BASS_StreamCreateURL("http://127.0.0.1:9/", 0, 0, nullptr);
    struct {
        float seconds;
        const char* text;
    } const cases[] = {
        {0.4f, "00:00"},    {0.5f, "00:00"},    {1.5f, "00:02"},    {2.5f, "00:02"},
        {59.5f, "01:00"},   {61.0f, "01:01"},   {3599.4f, "59:59"}, {3599.5f, "00:00"},
        {3600.0f, "00:00"}, {3725.0f, "02:05"}, {-1.0f, "00:00"},
    };
    // 59.5 rounds to 60 and carries into the minutes. Hours are dropped: 3725 s is 62 min 5 s and
    // reads 02:05.
    for (const auto& c : cases) {
        fake::setPlayedSeconds(c.seconds);
        EXPECT_EQ(ElapsedText(), c.text) << c.seconds;
    }
    // The play time comes from the position played, not from the data decoded.
    fake::setChannelPosition(352800);
    fake::setFilePosition(999999);
    ElapsedText();
    EXPECT_EQ(fake::bytesConverted().back(), 352800u);
}

TEST(StatusReadout, PlayTimeIsZeroWithoutAnActiveStreamAndWrittenOnlyWhenItChanges) {
    fake::reset();
    fake::setPlayedSeconds(42.0f);
    StreamHandle = 0;
    EXPECT_EQ(ElapsedText(), "00:00");
    EXPECT_EQ(fake::isActiveCalls(), 0) << "no handle: the engine is not asked";

    StreamHandle = BASS_StreamCreateURL("http://127.0.0.1:9/", 0, 0, nullptr);
    fake::setActive(false);
    EXPECT_EQ(ElapsedText(), "00:00");

    fake::setActive(true);
    int tag = 0;
    EXPECT_EQ(StatusStep(TPlayerState::psPlaying, tag, "00:41"), "00:42");
    EXPECT_FALSE(StatusStep(TPlayerState::psPlaying, tag, "00:42"));
    // The handle is global and would otherwise stay set for later tests.
    StreamHandle = 0;
}
