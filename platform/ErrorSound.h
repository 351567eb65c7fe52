#pragma once
// The failure sound: an event of the desktop's sound theme (freedesktop naming,
// "dialog-error" by default) played through libcanberra, which hands it to the sound
// server. Starting a sound may take a while (connecting to the server, finding and
// opening the theme's file), so it happens on a thread of its own and play() returns at
// once. When the event cannot be played (no sound server, no theme, sounds switched
// off) the fallback runs instead, on the UI thread through the mailbox.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class TErrorSound {
public:
    // eventId: the sound theme's event name. fallback: what sounds instead (the X bell,
    // QApplication::beep); none for silence.
    explicit TErrorSound(std::string eventId = "dialog-error", std::function<void()> fallback = {});
    // UI thread: waits, serving events, for a sound that is being started; one that
    // already plays is the sound server's and is cut short only when the program ends.
    ~TErrorSound();
    TErrorSound(const TErrorSound&) = delete;
    TErrorSound& operator=(const TErrorSound&) = delete;

    // UI thread. Returns at once; sounds asked for while one is being started follow it.
    void play();

private:
    void run();

    const std::string FEventId;            // immutable
    const std::function<void()> FFallback; // immutable; posted to the UI thread

    // --- guarded by FLock
    std::mutex FLock;
    std::condition_variable FWake;
    int FRequests = 0;
    bool FStop = false;

    std::thread FThread;             // started by the first play(); UI thread only
    std::atomic<bool> FEnded{false}; // set by the thread as its last step
};

} // namespace platform
