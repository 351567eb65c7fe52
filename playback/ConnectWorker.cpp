#include "playback/ConnectWorker.h"

#include "platform/Mailbox.h"
#include "playback/PlayerState.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {
std::atomic<int> gWorkersRunning{0};
}

void ConnectWorker(std::string url) {
    const HSTREAM handle =
        BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_AUTOFREE | BASS_STREAM_META, nullptr);
    std::string().swap(url); // the copy goes before the worker says it has ended
    StreamHandle.store(handle, std::memory_order_relaxed);
    ConnectPending.store(false, std::memory_order_release); // publishes StreamHandle
    platform::wake();
    gWorkersRunning.fetch_sub(1, std::memory_order_release);
}

void WaitForConnectWorkers() {
    while (gWorkersRunning.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
}

bool StartConnectWorker(const std::string& url) {
    gWorkersRunning.fetch_add(1, std::memory_order_relaxed);
    try {
        std::thread(ConnectWorker, url).detach();
        return true;
    } catch (const std::system_error&) {
        gWorkersRunning.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
}
