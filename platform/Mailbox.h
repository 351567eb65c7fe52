#pragma once
// The one way from another thread into the UI thread.
//
// A mutex-guarded queue of calls plus an eventfd that a QSocketNotifier on the UI
// thread watches. post() queues and never blocks; call() queues and waits until the
// UI thread has run the call. Qt's own queued calls are not used across threads on
// purpose: our cross-thread contracts stay on std::mutex/condition_variable, where
// ThreadSanitizer can see them.
//
// Create exactly one TMailbox on the UI thread after the QApplication and keep it
// alive until every thread that posts to it has ended.

#include <exception>
#include <functional>
#include <memory>

namespace platform {

class TMailbox {
public:
    TMailbox();
    ~TMailbox();
    TMailbox(const TMailbox&) = delete;
    TMailbox& operator=(const TMailbox&) = delete;

    static TMailbox* instance(); // the live mailbox, or nullptr

    // Any thread. Runs fn on the UI thread where it serves its events.
    void post(std::function<void()> fn);

    // Not on the UI thread. Runs fn on the UI thread and blocks until it has run.
    // A failure thrown by fn is caught there and rethrown here, in the caller.
    void call(std::function<void()> fn);

    // UI thread: runs every queued call now (also used by the socket notifier).
    void drain();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// Shorthands for the live mailbox. post() and wake() do nothing without one.
void post(std::function<void()> fn);
void call(std::function<void()> fn);
// Any thread: wakes a UI-thread wait so that it looks at its flag again.
void wake();

} // namespace platform
