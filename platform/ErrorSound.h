#pragma once
// The failure sound: an event of the desktop's sound theme (freedesktop naming,
// "dialog-error" by default) played through libcanberra, which hands it to the sound
// server. Starting a sound may take a while (connecting to the server, finding and
// opening the theme's file), so it happens on a thread of its own and play() returns at
// once. When the event cannot be played (no sound server, no theme, sounds switched
// off) the fallback runs instead, on the UI thread through the mailbox.
//
// A sound server that stops answering (hung, or stopped by a debugger) leaves
// libcanberra waiting for its reply without a time limit. The end of the sound therefore
// is waited for at most kEndWait; a thread still stuck then is left behind with the state
// it shares, and frees it when its call returns (or the program ends first).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class TErrorSound {
public:
    static constexpr std::chrono::milliseconds kEndWait{800};

    // eventId: the sound theme's event name. fallback: what sounds instead (the X bell,
    // QApplication::beep); none for silence.
    explicit TErrorSound(std::string eventId = "dialog-error", std::function<void()> fallback = {});
    // UI thread: waits, serving events, for a sound that is being started, at most
    // kEndWait; one that already plays is the sound server's and is cut short only when
    // the program ends.
    ~TErrorSound();
    TErrorSound(const TErrorSound&) = delete;
    TErrorSound& operator=(const TErrorSound&) = delete;

    // UI thread. Returns at once; sounds asked for while one is being started follow it.
    void play();
    // UI thread: whether the destructor had to leave the thread behind (tests).
    static int leftBehind();

private:
    struct TShared; // between the UI thread and the sound's thread, owned by both
    static void run(std::shared_ptr<TShared> shared);

    std::shared_ptr<TShared> FShared;
    std::thread FThread; // started by the first play(); UI thread only
};

} // namespace platform
