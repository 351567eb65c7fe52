#include "platform/Mailbox.h"

#include <QSocketNotifier>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<TMailbox*> gMailbox{nullptr};
}

struct TMailbox::Impl {
    int FEventFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::mutex FLock; // guards FQueue
    std::deque<std::function<void()>> FQueue;
};

TMailbox::TMailbox() : FImpl(std::make_unique<Impl>()) {
    FImpl->FEventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FImpl->FEventFd < 0)
        throw std::runtime_error("eventfd failed");
    FImpl->FNotifier = std::make_unique<QSocketNotifier>(FImpl->FEventFd, QSocketNotifier::Read);
    QObject::connect(FImpl->FNotifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    gMailbox.store(this, std::memory_order_release);
}

TMailbox::~TMailbox() {
    gMailbox.store(nullptr, std::memory_order_release);
    drain();
    FImpl->FNotifier.reset();
    ::close(FImpl->FEventFd);
}

TMailbox* TMailbox::instance() {
    return gMailbox.load(std::memory_order_acquire);
}

void TMailbox::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> guard(FImpl->FLock);
        FImpl->FQueue.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the fd readable, so the wake-up holds.
    [[maybe_unused]] auto written = ::write(FImpl->FEventFd, &one, sizeof one);
}

void TMailbox::call(std::function<void()> fn) {
    // Shared with the queued call, which tells the caller after it has let go of the lock:
    // a waiter woken while the lock is still held would wake once more to take it, and the
    // timers hand over every tick this way.
    struct TDone {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false; // guarded by lock
        std::exception_ptr failure;
    };
    const auto state = std::make_shared<TDone>();
    post([state, &fn] {
        try {
            fn();
        } catch (...) {
            state->failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->done = true;
        }
        state->signal.notify_one();
    });
    std::unique_lock<std::mutex> guard(state->lock);
    state->signal.wait(guard, [&] { return state->done; });
    if (state->failure)
        std::rethrow_exception(state->failure);
}

void TMailbox::drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(FImpl->FEventFd, &count, sizeof count);
    // One call at a time from the shared queue: a call that runs a nested event loop (a
    // modal dialog, a wait) leaves the rest to the drains inside that loop instead of
    // holding them back. Only what was queued on entry runs here, so a call that posts
    // again cannot starve the event loop.
    std::size_t pending;
    {
        std::lock_guard<std::mutex> guard(FImpl->FLock);
        pending = FImpl->FQueue.size();
    }
    for (; pending > 0; --pending) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> guard(FImpl->FLock);
            if (FImpl->FQueue.empty())
                break;
            fn = std::move(FImpl->FQueue.front());
            FImpl->FQueue.pop_front();
            if (!FImpl->FQueue.empty()) { // a nested loop inside fn must see the rest
                const std::uint64_t one = 1;
                [[maybe_unused]] auto written = ::write(FImpl->FEventFd, &one, sizeof one);
            }
        }
        try {
            fn();
        } catch (...) {
            // A posted call has no one to report to; call() catches its own failures.
        }
    }
}

void post(std::function<void()> fn) {
    if (auto* box = TMailbox::instance())
        box->post(std::move(fn));
}

void call(std::function<void()> fn) {
    auto* box = TMailbox::instance();
    if (!box)
        throw std::logic_error("no mailbox to the UI thread");
    box->call(std::move(fn));
}

void wake() {
    post([] {});
}

} // namespace platform
