// The analyser tick on a 91 x 26 canvas, with the spectrum fed in through the fake
// engine and the random draws scripted.
#include "visual/Analyser.h"
#include "tests/fakeengine/FakeEngine.h"
#include "visual/Colors.h"
#include "visual/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>

using platform::RGB;
using platform::TCanvas;
using platform::TColor;
using platform::TPenStyle;

namespace {

constexpr int W = 91;
constexpr int H = 26;
constexpr TColor kUntouched = RGB(1, 2, 3); // what no tick ever paints

// A magnitude v whose single-precision product v * 120 is exactly x.
float magnitudeFor(float x) {
    float v = x / 120.0f;
    for (int i = 0; i < 8 && v * 120.0f != x; ++i)
        v = std::nextafter(v, v * 120.0f < x ? 1e9f : -1e9f);
    EXPECT_EQ(v * 120.0f, x);
    return v;
}

class Analyser : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        ClearPeaks();
        NoSignalShown = false;
        setRandomSource([this](int n) {
            EXPECT_EQ(n, 5);
            EXPECT_FALSE(FDraws.empty()) << "unscripted random draw";
            if (FDraws.empty())
                return 0;
            const int r = FDraws.front();
            FDraws.pop_front();
            return r;
        });
        FStream = BASS_StreamCreateURL("http://127.0.0.1:1/", 0, 0, nullptr);
        fake::setActive(true);
        // As the station connection leaves the image: all BackColor, the pen solid.
        paintAll(BackColor);
        FCanvas.OnChange = [this] { ++FChanges; };
    }
    void TearDown() override { setRandomSource({}); }

    void paintAll(TColor color) {
        FCanvas.setPenStyle(TPenStyle::psSolid);
        FCanvas.setBrushColor(color);
        FCanvas.setPenColor(color);
        FCanvas.Rectangle(0, 0, W, H);
    }

    // One tick with 120 * magnitude = x[i] for bar i (the rest 0).
    void tick(std::initializer_list<float> x) {
        float spectrum[512] = {};
        int i = 0;
        for (const float value : x)
            spectrum[2 * i++ + 2] = magnitudeFor(value);
        fake::setSpectrum(spectrum, 512);
        AnalyserTick(FCanvas, FStream);
    }

    // Column x from top to bottom: '.' BackColor, '#' BarColor, 'W' PeakColor,
    // 'u' untouched, '?' anything else.
    std::string column(int x) const {
        std::string s;
        for (int y = 0; y < FCanvas.height(); ++y) {
            const TColor c = FCanvas.pixel(x, y);
            s += c == BackColor    ? '.'
                 : c == BarColor   ? '#'
                 : c == PeakColor  ? 'W'
                 : c == kUntouched ? 'u'
                                   : '?';
        }
        return s;
    }

    // A column of 26 pixels from a top-down run-length description.
    static std::string col(std::initializer_list<std::pair<int, char>> runs) {
        std::string s;
        for (auto [n, c] : runs)
            s.append(n, c);
        EXPECT_EQ(s.size(), size_t(H));
        return s;
    }

    TCanvas FCanvas{W, H};
    HSTREAM FStream = 0;
    std::deque<int> FDraws;
    int FChanges = 0;
};

TEST_F(Analyser, BarHeightsFollowTheRoundedScaledMagnitude) {
    // Everything the active frame leaves alone shows as 'u'.
    paintAll(kUntouched);
    struct {
        float x;   // 120 * magnitude
        int rows;  // bar height in pixels
        int level; // the peak record afterwards
    } const bars[12] = {
        {0.0f, 1, 1},    {0.25f, 0, 0},   {0.5f, 0, 0},    {0.75f, 1, 1},
        {1.5f, 2, 2},    {2.5f, 2, 2},    {3.5f, 4, 4},    {10.0f, 10, 10},
        {25.5f, 26, 26}, {26.0f, 26, 26}, {26.5f, 26, 31}, {1200.0f, 26, 27},
    };
    FDraws = {0, 4}; // R for the two values above H: levels H + 5 - R
    // Large values in the elements the analyser must not read: 0, 1, and the odd ones.
    float spectrum[512] = {};
    spectrum[0] = spectrum[1] = 1.0f;
    for (int i = 0; i < 12; ++i) {
        spectrum[2 * i + 2] = magnitudeFor(bars[i].x);
        spectrum[2 * i + 3] = 1.0f;
    }
    fake::setSpectrum(spectrum, 512);
    FChanges = 0;
    AnalyserTick(FCanvas, FStream);

    EXPECT_EQ(fake::lastGetDataLength(), 0x80000000u);
    EXPECT_TRUE(FDraws.empty());
    EXPECT_FALSE(NoSignalShown);
    EXPECT_EQ(FCanvas.penStyle(), TPenStyle::psClear);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        const int r = bars[i].rows;
        const int back = std::max(H - r - 1, 0);    // rows 0 .. H - r - 2
        const int kept = std::min(H - back - r, 1); // row H - r - 1 is not painted
        EXPECT_EQ(Peaks[i].Level, bars[i].level);
        EXPECT_EQ(Peaks[i].Hold, 0);
        for (int x = 7 * i + 2; x <= 7 * i + 5; ++x)
            EXPECT_EQ(column(x), col({{back, '.'}, {kept, 'u'}, {r, '#'}})) << "column " << x;
        for (int x = 7 * i + 6; x <= 7 * i + 7; ++x)
            EXPECT_EQ(column(x), col({{back, '.'}, {H - back, 'u'}})) << "column " << x;
        EXPECT_EQ(column(7 * i + 8), col({{H, 'u'}}));
    }
    for (const int x : {0, 1, 85, 86, 87, 88, 89, 90})
        EXPECT_EQ(column(x), col({{H, 'u'}})) << "column " << x;
    EXPECT_EQ(FChanges, 1) << "one frame, one repaint asked for";
}

TEST_F(Analyser, PeakHoldsFourTicksThenFallsTwoPixelsATick) {
    struct TSequence {
        const char* name;
        float first;                // the value that sets the peak
        int draw;                   // R when first is above H
        float then;                 // the value afterwards
        std::vector<int> whiteRows; // the marker row per following tick, -1 for none seen
        std::vector<int> levels;
    };
    const TSequence sequences[] = {
        {"from 20 down to a bar of 2",
         20.0f,
         0,
         2.0f,
         {4, 4, 4, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, -1, -1},
         {20, 20, 20, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 2, 2}},
        // Above the image: level 29, the marker first shows on row 1 at level 23.
        {"from above the image",
         30.0f,
         2,
         2.0f,
         {-1, -1, -1, -1, -1, -1, 1, 3},
         {29, 29, 29, 29, 27, 25, 23, 21}},
    };
    for (const TSequence& s : sequences) {
        SCOPED_TRACE(s.name);
        SetUp();
        FDraws = {s.draw};
        tick({s.first});
        if (s.first <= H)
            FDraws.clear();
        EXPECT_EQ(column(2).find('W'), std::string::npos); // the setting tick draws none
        for (size_t t = 0; t < s.whiteRows.size(); ++t) {
            SCOPED_TRACE("tick " + std::to_string(t + 1));
            tick({s.then});
            EXPECT_EQ(Peaks[0].Level, s.levels[t]);
            const std::string c = column(2);
            const auto row = c.find('W');
            EXPECT_EQ(row == std::string::npos ? -1 : int(row), s.whiteRows[t]) << c;
            EXPECT_EQ(c.find('W', row == std::string::npos ? 0 : row + 1), std::string::npos);
        }
        // Bar of 2 throughout: rows 24, 25; row 23 was bar in the first tick of the
        // second sequence (full column) and keeps that colour.
        EXPECT_EQ(column(2).substr(24), "##");
    }
}

TEST_F(Analyser, TheRowAboveAShrunkBarKeepsBarColor) {
    tick({10.0f});
    EXPECT_EQ(column(2), col({{15, '.'}, {1, '.'}, {10, '#'}}));
    tick({4.0f});
    // Rows 0 .. 20 cleared, the old marker level 10 on row 14, row 21 kept from the
    // taller bar, the new bar on rows 22 .. 25.
    EXPECT_EQ(column(2), col({{14, '.'}, {1, 'W'}, {6, '.'}, {1, '#'}, {4, '#'}}));
    EXPECT_EQ(column(6), col({{21, '.'}, {5, '.'}}));
}

TEST_F(Analyser, AMarkerFallingBelowLevelZeroShowsOnTheBottomRowUntilABarCoversIt) {
    Peaks[0] = {1, 4};
    tick({0.25f}); // falls to -1: drawn on row 25, no bar (r = 0)
    EXPECT_EQ(Peaks[0].Level, -1);
    EXPECT_EQ(column(2), col({{25, '.'}, {1, 'W'}}));
    tick({0.25f}); // level := 0, nothing covers the white row
    EXPECT_EQ(Peaks[0].Level, 0);
    EXPECT_EQ(Peaks[0].Hold, 0);
    EXPECT_EQ(column(2), col({{25, '.'}, {1, 'W'}}));
    tick({1.0f});
    EXPECT_EQ(column(2), col({{25, '.'}, {1, '#'}}));
}

TEST_F(Analyser, NoSignalIsDrawnOnceAndReArmedByAnActiveTick) {
    // The first inactive tick after an active one: the pen is clear, so the clearing
    // spares the rightmost column.
    paintAll(kUntouched);
    tick({5.0f});
    fake::setActive(false);
    const int calls = fake::getDataCalls();
    AnalyserTick(FCanvas, FStream);
    EXPECT_TRUE(NoSignalShown);
    EXPECT_EQ(fake::getDataCalls(), calls);
    EXPECT_EQ(column(90), col({{H, 'u'}}));
    int white = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < 90; ++x) {
            const TColor c = FCanvas.pixel(x, y);
            const bool inText = x >= 18 && x < 72 && y >= 7 && y < 19; // 54 x 12 at (18, 7)
            ASSERT_TRUE(c == BackColor || (inText && c == PeakColor)) << x << "," << y;
            white += c == PeakColor;
        }
    }
    EXPECT_GT(white, 60);

    // Further inactive ticks draw nothing, with or without a stream.
    FChanges = 0;
    AnalyserTick(FCanvas, FStream);
    const int asked = fake::isActiveCalls();
    AnalyserTick(FCanvas, 0);
    EXPECT_EQ(fake::isActiveCalls(), asked); // no stream: the engine is not asked
    EXPECT_EQ(FChanges, 0);

    // An active tick draws bars and re-arms the frame.
    fake::setActive(true);
    tick({5.0f});
    EXPECT_FALSE(NoSignalShown);
    EXPECT_EQ(column(2), col({{20, '.'}, {1, '.'}, {5, '#'}}));
    fake::setActive(false);
    AnalyserTick(FCanvas, FStream);
    EXPECT_TRUE(NoSignalShown);
    EXPECT_EQ(column(2), col({{H, '.'}}));
}

TEST_F(Analyser, NoSignalBeforeAnyActiveFrameClearsTheWholeImage) {
    paintAll(kUntouched); // leaves the pen solid
    fake::setActive(false);
    AnalyserTick(FCanvas, FStream);
    EXPECT_EQ(column(90), col({{H, '.'}}));
    EXPECT_EQ(column(0), col({{H, '.'}}));
}

TEST_F(Analyser, AReleasedStreamShowsNoSignal) {
    tick({5.0f});
    BASS_StreamFree(FStream);
    AnalyserTick(FCanvas, FStream);
    EXPECT_TRUE(NoSignalShown);
}

TEST_F(Analyser, AWideImageDrawsNoMoreBarsThanThePeakTableHolds) {
    TCanvas wide(200, H);
    wide.setPenStyle(TPenStyle::psSolid);
    wide.setBrushColor(kUntouched);
    wide.setPenColor(kUntouched);
    wide.Rectangle(0, 0, 200, H);
    float spectrum[512];
    std::fill(std::begin(spectrum), std::end(spectrum), magnitudeFor(8.0f));
    fake::setSpectrum(spectrum, 512);
    AnalyserTick(wide, FStream);
    EXPECT_EQ(wide.pixel(7 * 15 + 2, H - 1), BarColor);   // bar 15, the last record
    EXPECT_EQ(wide.pixel(7 * 16 + 2, H - 1), kUntouched); // no bar 16
}

} // namespace

// Ticks passed over while nothing could be seen move each marker as that many ticks of
// bars below it would (here bars of 0.25 px, which draw no row): the same records as the
// real ticks, without a spectrum fetched or a pixel drawn.
TEST_F(Analyser, SkippedTicksMoveThePeaksAsTicksOfLowBarsWould) {
    const TPeak start[] = {{20, 0}, {20, 3}, {3, 4}, {1, 0}, {0, 0}, {-1, 4}, {28, 2}};
    for (const std::uint32_t ticks : {0u, 1u, 4u, 5u, 6u, 9u, 20u}) {
        SCOPED_TRACE("ticks " + std::to_string(ticks));
        ClearPeaks();
        std::copy(std::begin(start), std::end(start), Peaks);
        for (std::uint32_t t = 0; t < ticks; ++t)
            tick({0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
                  0.25f});
        TPeak ticked[kMaxBars];
        std::copy(std::begin(Peaks), std::end(Peaks), ticked);

        ClearPeaks();
        std::copy(std::begin(start), std::end(start), Peaks);
        const int fetched = fake::getDataCalls();
        const int changes = FChanges;
        AnalyserSkip(ticks);
        EXPECT_EQ(fake::getDataCalls(), fetched);
        EXPECT_EQ(FChanges, changes);
        for (int i = 0; i < kMaxBars; ++i) {
            EXPECT_EQ(Peaks[i].Level, ticked[i].Level) << "bar " << i;
            EXPECT_EQ(Peaks[i].Hold, ticked[i].Hold) << "bar " << i;
        }
    }
    // However long it was: every marker has come down.
    std::copy(std::begin(start), std::end(start), Peaks);
    AnalyserSkip(4'000'000'000u);
    for (const TPeak& peak : Peaks)
        EXPECT_LE(peak.Level, 0);
}

// A frame equal to the one before asks for no repaint: steady bars, markers that hold, and
// markers resting on their bars; a frame that moves anything asks again, once.
TEST_F(Analyser, AFrameLikeTheLastAsksForNoRepaint) {
    tick({10.0f, 3.0f, 20.0f});
    EXPECT_GT(FChanges, 0);
    FChanges = 0;
    tick({10.0f, 3.0f, 20.0f});
    EXPECT_EQ(FChanges, 0) << "the same spectrum twice";

    // Bar 0 drops from 20 to 4: its marker holds four ticks, then falls 2 px a tick until
    // it goes under the bar's background, and then the frames stand still again.
    tick({20.0f, 3.0f, 20.0f});
    std::string frames; // 'M' a tick that asked for a repaint, '.' one that did not
    for (int t = 0; t < 20; ++t) {
        FChanges = 0;
        tick({4.0f, 3.0f, 20.0f});
        EXPECT_LE(FChanges, 1);
        frames += FChanges > 0 ? 'M' : '.';
    }
    // The drop, three more holds, eight falls to 4 px, the marker gone under the bar's
    // background, then nothing moves.
    EXPECT_EQ(frames, "M...MMMMMMMMM.......");
    EXPECT_EQ(Peaks[0].Level, 4);
}
