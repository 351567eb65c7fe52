#include "playback/ConnectWorker.h"

#include "platform/Mailbox.h"
#include "playback/PlayerState.h"

#include <system_error>
#include <thread>

void ConnectWorker(std::string url) {
    const HSTREAM handle =
        BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_AUTOFREE | BASS_STREAM_META, nullptr);
    StreamHandle.store(handle, std::memory_order_relaxed);
    ConnectPending.store(false, std::memory_order_release); // publishes StreamHandle
    platform::wake();
}

bool StartConnectWorker(const std::string& url) {
    try {
        std::thread(ConnectWorker, url).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
