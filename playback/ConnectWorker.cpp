#include "playback/ConnectWorker.h"

#include "platform/Mailbox.h"
#include "platform/ThreadName.h"
#include "playback/PlayerState.h"

#include <system_error>

void ConnectWorker(std::string url) {
    const HSTREAM handle =
        BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_AUTOFREE | BASS_STREAM_META, nullptr);
    std::string().swap(url); // the copy goes before the worker says it has ended
    StreamHandle.store(handle, std::memory_order_relaxed);
    ConnectPending.store(false, std::memory_order_release); // publishes StreamHandle
    platform::wake();
}

bool TConnectWorker::start(const std::string& url) {
    join();
    try {
        FThread = std::thread(ConnectWorker, url);
        platform::nameThread(FThread, "connect");
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TConnectWorker::join() {
    if (FThread.joinable())
        FThread.join();
}
