#include "platform/ErrorSound.h"

#include "platform/Mailbox.h"
#include "platform/UiWait.h"

#include <canberra.h>

namespace platform {

TErrorSound::TErrorSound(std::string eventId, std::function<void()> fallback)
    : FEventId(std::move(eventId)), FFallback(std::move(fallback)) {}

TErrorSound::~TErrorSound() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable()) {
        waitUntil(FEnded);
        FThread.join(); // it has only its return left
    }
}

void TErrorSound::play() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        ++FRequests;
    }
    FWake.notify_one();
    if (!FThread.joinable())
        FThread = std::thread([this] { run(); });
}

void TErrorSound::run() {
    // The context lives as long as the thread: destroying it would cut a sound short.
    ca_context* context = nullptr;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FRequests > 0; });
        if (FStop)
            break;
        --FRequests;
        lock.unlock();

        if (!context && ca_context_create(&context) == CA_SUCCESS)
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Kestrova Player",
                                    CA_PROP_APPLICATION_ID, "kestrova-player", nullptr);
        const bool started = context && ca_context_play(context, 0, CA_PROP_EVENT_ID,
                                                        FEventId.c_str(), CA_PROP_EVENT_DESCRIPTION,
                                                        "Connection failed", nullptr) == CA_SUCCESS;
        if (!started) {
            // A server that went away leaves the context unusable: the next sound opens a
            // new one.
            if (context)
                ca_context_destroy(context);
            context = nullptr;
            if (FFallback)
                post(FFallback);
        }
        lock.lock();
    }
    lock.unlock();
    if (context)
        ca_context_destroy(context);
    FEnded.store(true, std::memory_order_release);
    wake();
}

} // namespace platform
