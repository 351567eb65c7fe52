// What the desktop says of the network (NetworkManager, through EngineNetworkChanged), for
// the streams' reconnects: whether it says there is none now, how often it said it came
// back, and how long it said there was none. Unknown counts as there: a desktop that says
// nothing changes nothing.
//
// Threads: set by the operations' thread, read by the readers (the count also by FFmpeg's
// interrupt callback on them). The engine holds one for the whole process, kept over
// BASS_Free; every stream holds a share, so a reader left behind never reads a freed one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kestrova::engine {

class TNetworkState {
public:
    // The desktop says the network is there (up) or is not.
    void set(bool up);
    // It says there is no network now.
    bool down() const { return FDown.load(std::memory_order_acquire); }
    // How often it said the network came back after saying it was not there.
    std::uint64_t returns() const { return FReturns.load(std::memory_order_acquire); }
    // The time it said there was no network, all told, up to `nowNs` (steady clock).
    std::int64_t downNsUpTo(std::int64_t nowNs) const;

private:
    mutable std::mutex FLock;
    std::int64_t FDownSinceNs = 0; // guarded by FLock, while down
    std::int64_t FDownTotalNs = 0; // guarded by FLock: of the spells that ended
    std::atomic<bool> FDown{false};
    std::atomic<std::uint64_t> FReturns{0};
};

} // namespace kestrova::engine
