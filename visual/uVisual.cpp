#include "visual/uVisual.h"

#include "platform/Mailbox.h"
#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"
#include "platform/UiWait.h"
#include "visual/Colors.h"
#include "visual/Random.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

TVisualThread* VisualThread = nullptr;

namespace {

constexpr int kStepMs = 110; // how long a block stays raised

} // namespace

TVisualThread::TVisualThread(bool clearOnly, platform::TCanvasImage* image, TClock& clock)
    : FClearOnly(clearOnly), FImage(image), FClock(clock), FThread([this] { run(); }) {}

TVisualThread::~TVisualThread() {
    if (FThread.joinable())
        FThread.join();
}

void TVisualThread::run() {
    platform::nameThisThread("idle-anim");
    platform::setThreadNice(platform::currentThreadId(),
                            platform::niceOf(platform::TThreadPriority::tpIdle));
    Execute();
    FFinished.store(true, std::memory_order_release);
    platform::wake();
}

void TVisualThread::paint(platform::TColor color, int X1, int Y1, int X2, int Y2) {
    platform::TCanvas& canvas = FImage->Canvas();
    std::lock_guard<platform::TCanvas> guard(canvas);
    // The pen takes the brush colour, so the rectangle is one colour under the solid
    // pen: columns X1 .. X2-1, rows Y1 .. Y2-1.
    canvas.setBrushColor(color);
    canvas.setPenColor(color);
    canvas.Rectangle(X1, Y1, X2, Y2);
}

void TVisualThread::Execute() {
    platform::TCanvas& canvas = FImage->Canvas();
    // The picture's size never changes, but it is read for each rectangle anyway,
    // like every drawing of this image.
    paint(BackColor, 0, 0, canvas.width(), canvas.height());
    if (FClearOnly)
        return;

    // Block k covers columns 7k + 2 .. 7k + 6. The divisor 9 gives the analyser's bar
    // positions, 12 for a 91 px image.
    const int N = canvas.width() / 9 + 2;
    for (int k = 0; k < N; ++k)
        paint(BarColor, 7 * k + 2, canvas.height() - 1, 7 * k + 7, canvas.height());

    Randomize();
    // Steps that passed unseen beyond the end of the last pattern: the next one starts
    // that far in. The patterns themselves are chosen at random, so which ones would have
    // run meanwhile does not matter, only how far the animation has come.
    int carried = 0;
    while (!Terminated()) {
        const int pattern = RandomInt(3);
        const int steps = canvas.width() / 9 + 2;
        for (int s = carried % steps; s < steps; ++s) {
            int skipped = 0;
            switch (pattern) {
            case 0: // left to right
                skipped = AnimateStep(s, -1);
                break;
            case 1: // right to left
                skipped = AnimateStep(steps - 1 - s, -1);
                break;
            default: // towards each other and on past; the right one starts at N - 2,
                     // so the last step (s = N - 1) has none: -1
                skipped = AnimateStep(s, steps - 2 - s);
                break;
            }
            carried = 0;
            if (skipped > 0 && s + skipped + 1 >= steps) {
                carried = (s + skipped + 1 - steps) % steps;
                break;
            }
            s += skipped;
        }
    }
}

int TVisualThread::AnimateStep(int A, int B) {
    platform::TCanvas& canvas = FImage->Canvas();
    for (const int k : {A, B}) {
        if (k == -1)
            continue;
        const int H = canvas.height();
        paint(BackColor, 7 * k + 2, H - 1, 7 * k + 7, H);     // the base block goes dark
        paint(PeakColor, 7 * k + 2, H - 3, 7 * k + 7, H - 2); // white, two rows higher
    }
    const int skipped = pause(kStepMs);
    for (const int k : {A, B}) {
        if (k == -1)
            continue;
        const int H = canvas.height();
        paint(BackColor, 7 * k + 2, H - 3, 7 * k + 7, H - 2);
        paint(BarColor, 7 * k + 2, H - 1, 7 * k + 7, H);
    }
    return skipped;
}

int TVisualThread::pause(int ms) {
    const auto step = std::chrono::milliseconds(ms);
    const auto start = FClock.now();
    const auto hurried = [this] { return FHurry.load(std::memory_order_acquire); };
    std::unique_lock<std::mutex> guard(FPauseLock);
    for (;;) {
        if (hurried())
            return 0;
        if (FShown.load(std::memory_order_acquire)) {
            // Ends with the step, or early when hurried or hidden.
            if (!FClock.waitUntil(guard, FPauseEnd, start + step, [&] {
                    return hurried() || !FShown.load(std::memory_order_acquire);
                }))
                return 0;
            continue;
        }
        // Unseen: no time-out, no wake-up until the image is shown or the worker hurried.
        FClock.waitUntil(guard, FPauseEnd, TClock::kNever,
                         [&] { return hurried() || FShown.load(std::memory_order_acquire); });
        const auto passed = (FClock.now() - start) / step;
        if (!hurried() && passed >= 1) // this step has ended too
            return static_cast<int>(std::min<decltype(passed)>(passed, 1 << 30)) - 1;
        // Shown again within the step: the rest of it is waited out above.
    }
}

void TVisualThread::setShown(bool shown) {
    {
        std::lock_guard<std::mutex> guard(FPauseLock);
        FShown.store(shown, std::memory_order_release);
    }
    FPauseEnd.notify_all();
}

void TVisualThread::Hurry() {
    {
        std::lock_guard<std::mutex> guard(FPauseLock);
        FHurry.store(true, std::memory_order_release);
    }
    FPauseEnd.notify_all();
}

void HurryVisualThread() {
    if (TVisualThread* worker = VisualThread) {
        worker->Terminate();
        worker->Hurry();
    }
}

void StopVisualThread() {
    TVisualThread* worker = VisualThread;
    if (!worker)
        return;
    HurryVisualThread();
    // Events are served while waiting; should one of them stop the worker as well,
    // that inner stop releases it and this one must not touch it again.
    platform::waitUntil([worker] { return VisualThread != worker || worker->Finished(); });
    if (VisualThread != worker)
        return;
    VisualThread = nullptr;
    delete worker;
}
