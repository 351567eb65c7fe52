// The output device's life: BASS_Init's choice of kind (PulseAudio, SDL or no sound), the
// open, the no-sound device standing in while the sound server is away and the tries to
// reopen it, and the rest (closed once nothing has needed it for kRestAfter, opened again
// for the next stream to play). It also tells which device frame the listener hears now.
//
// Time limits: a device that would not open is tried again after kReopenAfter (1 s) while
// a stream waits for it; a sound server's output that fails rings the janitor through the
// mixer (deviceFailed), so nothing polls for it; a hung server costs an open its own limit
// (about 1 s), with the lock let go meanwhile.
// Threads and locks: everything here is guarded by the engine's FLock (methods ending in
// Locked need it); the janitor's tendLocked lets go of it around every open and close, so
// that no operation waits for a device. The device thread never takes it. The latency
// figures are atomics for the operations that read them without the lock.
#pragma once

#include "engine/Mixer.h"
#include "engine/Output.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace kestrova::engine {

class TOutputKeeper {
public:
    using TClock = std::chrono::steady_clock;

    // `growHistory` (the engine's lock held, no render call running) fits the streams'
    // spectrum history to a newly opened device that needs more frames of it.
    TOutputKeeper(TMixer& mixer, std::function<void(std::size_t)> growHistory)
        : FMixer(mixer), FGrowHistory(std::move(growHistory)) {}
    TOutputKeeper(const TOutputKeeper&) = delete;
    TOutputKeeper& operator=(const TOutputKeeper&) = delete;

    // BASS_Init: chooses the kind of output for `device` and opens it, paused; where a
    // sound server did not answer in time, or there is no sound, the no-sound device. False
    // when no device could be opened (SDL's failed).
    bool openFirstLocked(int device);
    // BASS_Start: the open device runs, and a device opened later starts at once.
    bool startLocked();
    // BASS_Free: closes the device (its thread ends) and SDL's audio.
    void releaseLocked();

    // The open device, nullptr while it rests.
    TOutput* outputLocked() const { return FOutput.get(); }
    // Spectrum history the streams need for the devices opened so far, in frames.
    std::size_t historyFramesLocked() const { return FHistoryFrames; }
    std::size_t latencyFrames() const { return FLatencyFrames.load(); }
    // The device frame (the mixer's count) at the listener's ear now.
    std::uint64_t heardDeviceFrameLocked() const;
    // Frames the device took that the listener has not heard yet.
    std::uint64_t heldFramesLocked() const {
        return FMixer.deviceFrames() - heardDeviceFrameLocked();
    }

    // Janitor, `lock` holding the engine's FLock: does the output's next duty, if one is
    // due, and returns true (having let go of the lock meanwhile, so the caller looks at
    // everything again). `streams`: the table holds streams; `opens`: opens are running;
    // `stopping`: BASS_Free waits for the janitor, so nothing more is opened.
    bool tendLocked(std::unique_lock<std::mutex>& lock, bool streams, bool opens,
                    const bool& stopping);
    // When tendLocked has something to do next without being told, TClock::time_point::max()
    // when never; as tendLocked left it.
    TClock::time_point nextDutyLocked() const;

private:
    enum class TOutputKind : std::uint8_t { okNull, okSdl, okPulse };

    // BASS_Init's choice of output, and the device of that kind, paused. Runs on the
    // start-priority keeper, so a device thread started inside inherits that priority.
    void chooseOutput(int device);
    // A device of `kind`, paused; the no-sound device standing in (`standIn`) while the
    // sound server is away. Runs on the keeper.
    std::unique_ptr<TOutput> openOutput(TOutputKind kind, bool& standIn);
    // FOutput just opened and no device thread running: takes over its figures, fits the
    // streams' history to it and starts it if started.
    void outputOpenedLocked(bool standIn);
    // Closes `output` with the lock let go (its device thread may take a while to end).
    static void closeUnlocked(std::unique_lock<std::mutex>& lock, std::unique_ptr<TOutput> output);

    TMixer& FMixer;
    const std::function<void(std::size_t)> FGrowHistory;

    // --- guarded by the engine's FLock
    std::unique_ptr<TOutput> FOutput;        // empty while the device rests
    TOutputKind FKind = TOutputKind::okNull; // BASS_Init's choice
    bool FStandIn = false;         // FOutput is the no-sound device while the sound server is away
    std::uint64_t FOutputBase = 0; // the mixer's frames when FOutput started rendering
    bool FSdlAudio = false;
    std::vector<pid_t> FSdlThreads; // started by SDL's audio start-up, marked
    std::size_t FHistoryFrames = 0; // streams' spectrum history, the most a device needed
    bool FStarted = false;          // BASS_Start was called: an open device runs
    TClock::time_point FNextOpen{}; // after a failed open, the next try
    TClock::time_point FLastBusy{}; // when streams or opens were last seen, or the device rested
    bool FWasBusy = false;          // they were, at the janitor's last look

    // --- written under FLock when a device opens, read by any thread
    std::atomic<std::size_t> FLatencyFrames{0};
    std::atomic<std::size_t> FPeriodFrames{0};
};

} // namespace kestrova::engine
