// The idle animation's worker on a real image, with its sleeps and random draws
// scripted so that every picture between two steps can be checked exactly.
#include "platform/Mailbox.h"
#include "platform/ThreadPriority.h"
#include "platform/UiWait.h"
#include "visual/Colors.h"
#include "visual/Random.h"
#include "visual/uVisual.h"

#include <QCoreApplication>
#include <QPixmap>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
        setVisualSleep({});
        setRandomSource({});
    }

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

TEST_F(VisualWorker, EachPatternRaisesOneStepAtATimeFromTheBaseRow) {
    for (const TPatternCase& c : kPatterns) {
        SCOPED_TRACE("pattern " + std::to_string(c.pattern));
        SetUp();
        std::vector<QImage> pictures; // worker thread until it has ended
        int draws = 0;
        int sleptMs = 0;
        int workerNice = 0;
        setRandomSource([&](int n) {
            EXPECT_EQ(n, 3);
            if (draws++ == 0)
                pictures.push_back(snapshot(FImage.Canvas())); // before the first step
            return c.pattern;
        });
        setVisualSleep([&](TVisualThread& worker, int ms) {
            sleptMs += ms;
            workerNice = platform::threadNice(platform::currentThreadId());
            pictures.push_back(snapshot(FImage.Canvas()));
            worker.Terminate(); // ends after this pattern
        });
        VisualThread = new TVisualThread(false, &FImage);
        platform::waitUntil([] { return VisualThread->Finished(); });
        StopVisualThread();
        EXPECT_EQ(VisualThread, nullptr);

        EXPECT_EQ(draws, 1);
        EXPECT_EQ(sleptMs, 12 * 110);
        EXPECT_EQ(workerNice, 19);
        ASSERT_EQ(pictures.size(), 13u);
        EXPECT_EQ(pictures[0], expectedPicture({})) << "first picture";
        for (size_t s = 0; s < c.raised.size(); ++s)
            EXPECT_EQ(pictures[s + 1], expectedPicture(c.raised[s])) << "step " << s;
        EXPECT_EQ(snapshot(FImage.Canvas()), expectedPicture({})) << "after the stop";
        TearDown();
    }
}

TEST_F(VisualWorker, AStopDuringAPatternReturnsAfterThePatternWithTheBaseRowRestored) {
    StopVisualThread(); // without a worker: nothing
    std::atomic<bool> atThirdStep{false};
    std::atomic<int> steps{0};
    std::atomic<int> draws{0};
    setRandomSource([&](int) {
        ++draws;
        return 0;
    });
    setVisualSleep([&](TVisualThread& worker, int) {
        if (++steps == 3) {
            atThirdStep.store(true);
            platform::wake();
            // Hold the step until the stop has asked the worker to end.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!worker.Terminated() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    VisualThread = new TVisualThread(false, &FImage);
    platform::waitUntil(atThirdStep);
    StopVisualThread();
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(steps.load(), 12); // the pattern ran to its end
    EXPECT_EQ(draws.load(), 1);  // and no other began
    EXPECT_EQ(snapshot(FImage.Canvas()), expectedPicture({}));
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

// Unseen, the worker draws nothing and sleeps; seen again, it raises the block the
// animation would have reached by then, without drawing the steps between. A stop while
// it is unseen ends it at once, with the base row whole.
TEST_F(VisualWorker, UnseenItRestsAndSeenAgainItGoesOnWhereTheAnimationWouldBe) {
    std::atomic<int> draws{0};
    setRandomSource([&](int) {
        ++draws;
        platform::wake();
        return 0; // left to right
    });
    std::atomic<int> changes{0};
    FImage.Canvas().OnChange = [&] { ++changes; };
    VisualThread = new TVisualThread(false, &FImage);
    platform::waitUntil([&] { return draws.load() == 1; });
    VisualThread->setShown(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a step drawn meanwhile ends
    const std::set<int> before = raisedIn(snapshot(FImage.Canvas()));
    ASSERT_EQ(before.size(), 1u);
    const int changed = changes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // five steps and more
    EXPECT_EQ(changes.load(), changed) << "drawn while unseen";

    VisualThread->setShown(true);
    const auto shown = std::chrono::steady_clock::now();
    std::set<int> after;
    while (std::chrono::steady_clock::now() - shown < std::chrono::seconds(5)) {
        after = raisedIn(snapshot(FImage.Canvas()));
        if (after.size() == 1 && after != before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GE(*after.begin(), *before.begin() + 5) << "the animation did not keep its place";
    EXPECT_EQ(changes.load(), changed + 4) << "one block lowered, one raised";
    EXPECT_EQ(draws.load(), 1);

    VisualThread->setShown(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto asked = std::chrono::steady_clock::now();
    StopVisualThread();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - asked)
                  .count(),
              300);
    EXPECT_EQ(snapshot(FImage.Canvas()), expectedPicture({}));
}

TEST_F(VisualWorker, ClearOnlyPaintsBackColorAndEnds) {
    std::atomic<int> calls{0};
    setRandomSource([&](int) { return ++calls, 0; });
    setVisualSleep([&](TVisualThread&, int) { ++calls; });
    VisualThread = new TVisualThread(true, &FImage);
    StopVisualThread();
    EXPECT_EQ(calls.load(), 0);
    QImage back(W, H, QImage::Format_RGB32);
    back.fill(qRgb(30, 35, 40));
    EXPECT_EQ(snapshot(FImage.Canvas()), back);
}

// Under ThreadSanitizer: the paint handler copies the picture on the UI thread while
// the worker draws with its real random draws and a short sleep.
TEST_F(VisualWorker, PaintingWhileTheWorkerDrawsIsRaceFree) {
    setVisualSleep(
        [](TVisualThread&, int) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    VisualThread = new TVisualThread(false, &FImage);
    for (int i = 0; i < 200; ++i) {
        const QImage shown = FImage.grab().toImage();
        ASSERT_EQ(shown.size(), QSize(W, H));
        QCoreApplication::processEvents(); // serves the worker's repaint requests
    }
    StopVisualThread();
    EXPECT_EQ(FImage.grab().toImage().convertToFormat(QImage::Format_RGB32), expectedPicture({}));
}
