#include "platform/ErrorSound.h"

#include "platform/Mailbox.h"
#include "platform/ThreadName.h"
#include "platform/UiWait.h"

#include <QTimer>

#include <canberra.h>

namespace platform {

struct TErrorSound::TShared {
    TShared(std::string eventId, std::function<void()> fallback)
        : FEventId(std::move(eventId)), FFallback(std::move(fallback)) {}

    const std::string FEventId;            // immutable
    const std::function<void()> FFallback; // immutable; posted to the UI thread

    // --- guarded by FLock
    std::mutex FLock;
    std::condition_variable FWake;
    int FRequests = 0;
    bool FStop = false;

    bool FEnded = false;     // set by the thread as its last step
    bool FAbandoned = false; // the destructor stopped waiting: the UI may be gone
};

namespace {
int GLeftBehind = 0; // UI thread only
}

TErrorSound::TErrorSound(std::string eventId, std::function<void()> fallback)
    : FShared(std::make_shared<TShared>(std::move(eventId), std::move(fallback))) {}

TErrorSound::~TErrorSound() {
    {
        std::lock_guard<std::mutex> guard(FShared->FLock);
        FShared->FStop = true;
    }
    FShared->FWake.notify_one();
    if (!FThread.joinable())
        return;
    // The timer only wakes the serving wait when the time is up.
    bool timeUp = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&timeUp] { timeUp = true; });
    limit.start(kEndWait);
    waitUntil([&] {
        std::lock_guard<std::mutex> guard(FShared->FLock);
        return timeUp || FShared->FEnded;
    });
    std::unique_lock<std::mutex> guard(FShared->FLock);
    if (FShared->FEnded) {
        guard.unlock();
        FThread.join(); // it has only its return left
    } else {
        // Stuck in the sound server's client library: it keeps FShared alive and, told
        // so here, neither posts nor wakes anyone when its call returns.
        FShared->FAbandoned = true;
        FThread.detach();
        ++GLeftBehind;
    }
}

int TErrorSound::leftBehind() {
    return GLeftBehind;
}

void TErrorSound::play() {
    {
        std::lock_guard<std::mutex> guard(FShared->FLock);
        ++FShared->FRequests;
    }
    FShared->FWake.notify_one();
    if (!FThread.joinable()) {
        FThread = std::thread(&TErrorSound::run, FShared);
        nameThread(FThread, "error-sound");
    }
}

void TErrorSound::run(std::shared_ptr<TShared> shared) {
    TShared& s = *shared;
    // The context lives as long as the thread: destroying it would cut a sound short.
    ca_context* context = nullptr;
    std::unique_lock<std::mutex> lock(s.FLock);
    for (;;) {
        s.FWake.wait(lock, [&s] { return s.FStop || s.FRequests > 0; });
        if (s.FStop)
            break;
        --s.FRequests;
        lock.unlock();

        if (!context && ca_context_create(&context) == CA_SUCCESS)
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Kestrova Player",
                                    CA_PROP_APPLICATION_ID, "kestrova-player", nullptr);
        const bool started =
            context &&
            ca_context_play(context, 0, CA_PROP_EVENT_ID, s.FEventId.c_str(),
                            CA_PROP_EVENT_DESCRIPTION, "Connection failed", nullptr) == CA_SUCCESS;
        lock.lock();
        if (!started) {
            // A server that went away leaves the context unusable: the next sound opens a
            // new one.
            if (context)
                ca_context_destroy(context);
            context = nullptr;
            // A thread left behind by the destructor posts nothing: the program that
            // wanted the sound may be gone with its mailbox.
            if (s.FFallback && !s.FStop)
                post(s.FFallback);
        }
    }
    lock.unlock();
    if (context)
        ca_context_destroy(context);
    lock.lock();
    s.FEnded = true;
    if (!s.FAbandoned)
        wake(); // under the lock: the destructor, still waiting, keeps the mailbox alive
}

} // namespace platform
