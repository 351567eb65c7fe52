// The idle animation's worker on a real image, with its random draws scripted and its
// pauses on a clock the test steps (SteppedClock.h), so that every picture between two
// steps can be checked exactly, and a picture that must not change is seen not to without
// waiting for it. One test runs on the steady clock, as the program does.
#include "platform/Mailbox.h"
#include "platform/ThreadPriority.h"
#include "platform/UiWait.h"
#include "tests/unit/SteppedClock.h"
#include "visual/Colors.h"
#include "visual/Random.h"
#include "visual/uVisual.h"

#include <QCoreApplication>
#include <QPixmap>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using platform::TCanvas;
using platform::TColor;

namespace {

constexpr int W = 91;
constexpr int H = 26;

// The picture with the base row and the given positions raised, built from the
// pixel rules alone: blocks at columns 7k + 2 .. 7k + 6, base row 25, raised row 23.
QImage expectedPicture(const std::set<int>& raised) {
    QImage image(W, H, QImage::Format_RGB32);
    auto rgb = [](TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    image.fill(rgb(BackColor));
    for (int k = 0; k < 12; ++k) {
        for (int x = 7 * k + 2; x <= 7 * k + 6; ++x) {
            if (raised.count(k))
                image.setPixel(x, 23, rgb(PeakColor));
            else
                image.setPixel(x, 25, rgb(BarColor));
        }
    }
    return image;
}

QImage snapshot(TCanvas& canvas) {
    std::lock_guard<TCanvas> guard(canvas);
    return canvas.image().copy();
}

class VisualWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // Anything but the colours the worker paints, so that every pixel it leaves
        // alone would show.
        std::lock_guard<TCanvas> guard(FImage.Canvas());
        FImage.Canvas().setBrushColor(platform::RGB(1, 2, 3));
        FImage.Canvas().setPenColor(platform::RGB(1, 2, 3));
        FImage.Canvas().Rectangle(0, 0, W, H);
    }
    void TearDown() override {
        StopVisualThread();
        setRandomSource({});
    }

    // Starts the worker on the stepped clock and lets it reach its first pause.
    void start(bool clearOnly = false) {
        VisualThread = new TVisualThread(clearOnly, &FImage, FClock);
        if (!clearOnly)
            FClock.settle();
    }
    // Lets the worker end by itself (no clock step) and releases it.
    void finish() {
        ASSERT_TRUE(serveEventsUntil([] { return VisualThread->Finished(); }))
            << "the worker waited for the clock";
        StopVisualThread();
    }
    QImage picture() { return snapshot(FImage.Canvas()); }

    TSteppedClock FClock; // first: the worker waits on it until the end
    platform::TCanvasImage FImage{W, H};
};

struct TPatternCase {
    int pattern;
    std::vector<std::set<int>> raised; // per step
};

const TPatternCase kPatterns[] = {
    {0, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}}},
    {1, {{11}, {10}, {9}, {8}, {7}, {6}, {5}, {4}, {3}, {2}, {1}, {0}}},
    // Pairs that meet at 5 and pass; the right-hand block starts at 10, and the
    // last step raises 11 alone.
    {2,
     {{0, 10}, {1, 9}, {2, 8}, {3, 7}, {4, 6}, {5}, {6, 4}, {7, 3}, {8, 2}, {9, 1}, {10, 0}, {11}}},
};

} // namespace

// Each pattern raises one block at a time, each for exactly 110 ms, starting from the whole
// base row; the worker runs in the idle class and draws once per pattern.
TEST_F(VisualWorker, EachPatternRaisesOneStepAtATimeFromTheBaseRow) {
    for (const TPatternCase& c : kPatterns) {
        SCOPED_TRACE("pattern " + std::to_string(c.pattern));
        SetUp();
        QImage beforeFirstStep; // worker thread until its first pause
        int draws = 0;
        int workerNice = 0;
        setRandomSource([&](int n) {
            EXPECT_EQ(n, 3);
            if (draws++ == 0) {
                beforeFirstStep = picture();
                workerNice = platform::threadNice(platform::currentThreadId());
            }
            return c.pattern;
        });
        const int waitsBefore = FClock.waits();
        start();
        EXPECT_EQ(beforeFirstStep, expectedPicture({})) << "first picture";
        EXPECT_EQ(workerNice, 19);
        for (size_t s = 0; s < c.raised.size(); ++s) {
            EXPECT_EQ(picture(), expectedPicture(c.raised[s])) << "step " << s;
            if (s + 1 == c.raised.size())
                break;
            FClock.step(109);
            EXPECT_EQ(picture(), expectedPicture(c.raised[s])) << "step " << s << " ended early";
            FClock.step(1);
        }
        VisualThread->Terminate(); // ends after this pattern
        FClock.advance(110);
        finish();
        EXPECT_EQ(VisualThread, nullptr);
        EXPECT_EQ(draws, 1);
        EXPECT_EQ(FClock.waits() - waitsBefore, 12);
        EXPECT_EQ(picture(), expectedPicture({})) << "after the stop";
        TearDown();
    }
}

// A stop in the third step: the pattern still runs to its end, without waiting for the
// clock, and no other begins.
TEST_F(VisualWorker, AStopDuringAPatternReturnsAfterThePatternWithTheBaseRowRestored) {
    StopVisualThread(); // without a worker: nothing
    int draws = 0;
    setRandomSource([&](int) {
        ++draws;
        return 0;
    });
    std::atomic<int> changes{0};
    FImage.Canvas().OnChange = [&] { ++changes; };
    start();
    FClock.step(220);
    ASSERT_EQ(picture(), expectedPicture({2}));
    StopVisualThread();
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(FClock.ms(), 220);
    // The background, the base row, then each of the twelve steps raises and lowers one
    // block, two rectangles each.
    EXPECT_EQ(changes.load(), 1 + 12 + 12 * 4) << "the pattern did not run to its end";
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(picture(), expectedPicture({}));
}

// With its real pauses: a stop early in a pattern, which would otherwise hold the caller
// for the rest of it (about 1.1 s here), ends as soon as the pattern is drawn out, with
// the same picture.
TEST_F(VisualWorker, AStopFinishesThePatternUnderWayWithoutItsPauses) {
    std::atomic<int> draws{0};
    setRandomSource([&](int) {
        ++draws;
        platform::wake();
        return 2; // two blocks at a time: the most drawing per step
    });
    VisualThread = new TVisualThread(false, &FImage);
    platform::waitUntil([&] { return draws.load() == 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // in its second step
    const auto asked = std::chrono::steady_clock::now();
    StopVisualThread();
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - asked)
                            .count();
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(draws.load(), 1) << "no other pattern began";
    EXPECT_LT(stopMs, 300);
    RecordProperty("stop_ms", static_cast<int>(stopMs));
    EXPECT_EQ(snapshot(FImage.Canvas()), expectedPicture({}));
}

// The positions raised in a picture of the animation (white on row 23).
std::set<int> raisedIn(const QImage& picture) {
    std::set<int> raised;
    for (int k = 0; k < 12; ++k)
        if (picture.pixel(7 * k + 2, 23) == qRgb(255, 255, 255))
            raised.insert(k);
    return raised;
}

// Hidden 50 ms into its second step (which began at 110 ms), the worker draws nothing and
// waits without a deadline; shown again, it raises the block the animation would have
// reached by then, without drawing the steps between, and that step lasts its full 110
// ms. A stop while it is hidden ends it without waiting for the clock, the base row whole.
struct TUnseenCase {
    const char* name;
    long long unseenMs;
    std::optional<int> raised; // when shown again; none: any one block
    int draws;                 // patterns begun by then
    long long nextStepMs;      // after showing
};

class VisualWorkerUnseen : public VisualWorker,
                           public ::testing::WithParamInterface<TUnseenCase> {};

TEST_P(VisualWorkerUnseen, ItRestsAndSeenAgainItGoesOnWhereTheAnimationWouldBe) {
    const TUnseenCase& c = GetParam();
    int draws = 0;
    setRandomSource([&](int) {
        ++draws;
        return 0; // left to right
    });
    std::atomic<int> changes{0};
    FImage.Canvas().OnChange = [&] { ++changes; };
    start();
    FClock.step(160);
    ASSERT_EQ(raisedIn(picture()), std::set<int>{1});
    VisualThread->setShown(false);
    FClock.settle();
    const int changed = changes.load();
    FClock.step(c.unseenMs);
    EXPECT_EQ(changes.load(), changed) << "drawn while unseen";
    EXPECT_EQ(FClock.deadlines(), std::vector<TClock::TTimePoint>{TClock::kNever});

    VisualThread->setShown(true);
    FClock.settle();
    const std::set<int> shown = raisedIn(picture());
    ASSERT_EQ(shown.size(), 1u);
    if (c.raised) {
        EXPECT_EQ(*shown.begin(), *c.raised);
    }
    EXPECT_EQ(draws, c.draws);
    // One block lowered and one raised, two rectangles each; nothing within the step.
    EXPECT_EQ(changes.load(), changed + (*shown.begin() == 1 ? 0 : 4));
    FClock.step(c.nextStepMs - 1);
    EXPECT_EQ(raisedIn(picture()), shown) << "the step ended early";
    FClock.step(1);
    EXPECT_NE(raisedIn(picture()), shown) << "the step did not end";

    VisualThread->setShown(false);
    FClock.settle();
    HurryVisualThread();
    finish();
    EXPECT_EQ(picture(), expectedPicture({}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisualWorkerUnseen,
    ::testing::Values(
        // Shown again within the step: the rest of it is waited out.
        TUnseenCase{"WithinTheStep", 10, 1, 1, 50},
        // 110 + 50 + 600 = 760 ms: five steps on from the second.
        TUnseenCase{"SomeSteps", 600, 6, 1, 110},
        // Past the pattern's end: the next pattern starts as far in as the steps that
        // passed beyond it (15 from the start of the first, 3 into the second).
        TUnseenCase{"PastThePatternsEnd", 1500, 3, 2, 110},
        // A century unseen neither overflows the count of steps nor stops the animation.
        TUnseenCase{"ACentury", 100LL * 365 * 24 * 3600 * 1000, std::nullopt, 2, 110}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VisualWorker, ClearOnlyPaintsBackColorAndEnds) {
    std::atomic<int> draws{0};
    setRandomSource([&](int) { return ++draws, 0; });
    start(true);
    finish();
    EXPECT_EQ(draws.load(), 0);
    EXPECT_EQ(FClock.waits(), 0);
    QImage back(W, H, QImage::Format_RGB32);
    back.fill(qRgb(30, 35, 40));
    EXPECT_EQ(snapshot(FImage.Canvas()), back);
}

// Under ThreadSanitizer: the paint handler copies the picture on the UI thread while
// the worker draws with its real random draws, a step each time round.
TEST_F(VisualWorker, PaintingWhileTheWorkerDrawsIsRaceFree) {
    start();
    for (int i = 0; i < 200; ++i) {
        FClock.advance(110); // the worker draws its next step meanwhile
        const QImage shown = FImage.grab().toImage();
        ASSERT_EQ(shown.size(), QSize(W, H));
        QCoreApplication::processEvents(); // serves the worker's repaint requests
    }
    StopVisualThread();
    EXPECT_EQ(FImage.grab().toImage().convertToFormat(QImage::Format_RGB32), expectedPicture({}));
}
