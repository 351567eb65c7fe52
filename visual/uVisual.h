#pragma once
// The idle animation: until the first stream plays, a worker thread draws a row of
// blocks along the bottom of the analyser image and lets a white block hop two rows
// up for 110 ms at one position after another, in sweep patterns chosen at random.
//
// Threads: the worker runs at nice 19 (tpIdle) and draws under the canvas lock, one
// lock per colour setting plus rectangle; it never waits for the UI thread (repaints
// are posted by the image). The terminated flag is tested only between patterns, so a
// stop lets the pattern under way finish and always finds the full base row with
// nothing raised. That pattern runs without its pauses, though (a few rectangles,
// not up to N x 110 ms): nothing that waits for the stop, the first stream's start
// least of all, is held by the animation.
//
// While the image cannot be seen the worker draws nothing and does not wake: it sleeps in
// the step under way until the image is shown again (or a stop hurries it). Shown again,
// it takes up the place the animation would have reached meanwhile, give or take the
// step under way, without drawing the steps in between.
//
// The pauses are counted on the worker's clock: the steady clock unless a test gives it
// another.

#include "components/Clock.h"
#include "platform/CanvasImage.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class TVisualThread {
public:
    // Starts the worker at once. clearOnly: paint the image in BackColor and end.
    // image and clock are not owned and must outlive the worker.
    TVisualThread(bool clearOnly, platform::TCanvasImage* image, TClock& clock = TClock::steady());
    // Joins the worker; call it only once Finished() is true (StopVisualThread does).
    ~TVisualThread();
    TVisualThread(const TVisualThread&) = delete;
    TVisualThread& operator=(const TVisualThread&) = delete;

    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // The pattern under way finishes without its pauses; it still lowers every block
    // it raised, so the picture it leaves is the same.
    void Hurry();
    // True once the run routine has returned.
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // UI thread: whether the image can be seen; true at the start.
    void setShown(bool shown);

private:
    void run();     // the thread's body: Execute, then the end signal
    void Execute(); // the run routine
    // Returns the further steps that passed while the image could not be seen.
    int AnimateStep(int A, int B);
    // One step's pause, cut short by Hurry(), drawn out while the image cannot be seen.
    // Returns the steps of ms that passed after this one by then.
    int pause(int ms);
    // One drawing operation: brush and pen colour := color, then the rectangle.
    void paint(platform::TColor color, int X1, int Y1, int X2, int Y2);

    // Immutable while the worker runs.
    bool FClearOnly;
    platform::TCanvasImage* FImage;
    TClock& FClock;
    // Written by the UI thread, read by the worker.
    std::atomic<bool> FTerminated{false};
    // Written by the UI thread, read by the worker's pause (guarded by FPauseLock when set).
    std::atomic<bool> FHurry{false};
    std::atomic<bool> FShown{true};
    std::mutex FPauseLock;
    std::condition_variable FPauseEnd;
    // Written by the worker as its last step, read by the UI thread.
    std::atomic<bool> FFinished{false};
    std::thread FThread; // last: starts once the fields above are set
};

// The running worker, or nullptr. UI thread only.
extern TVisualThread* VisualThread;

// UI thread: asks a running worker to end: it finishes the pattern under way without
// its pauses. Returns at once; does nothing without a worker.
void HurryVisualThread();

// UI thread: if a worker runs, asks it to end as HurryVisualThread does, serves events
// until its run routine has returned, releases it and clears VisualThread. Does nothing
// without a worker.
void StopVisualThread();
