// The engine behind the BASS_* operations: the handle table and the operations on it,
// and the janitor thread that serves its parts: the output's life (OutputKeeper), the
// device thread's mix and gains (Mixer) and recording's switch (RecordingSwitch).
//
// Threads: the operations come from the UI thread, except stream opens, which block on a
// worker. The device thread only reads the mixer slots (atomics) and the streams'
// lock-free parts. A janitor thread joins and frees released streams, so no operation
// called from the UI thread waits on the network. A reader stuck in a call nothing can cut
// short (a host-name lookup) is left behind after kLeaveBehindAfter: the one thread the
// engine does not join. It frees its stream itself when the call returns. The janitor
// waits for work: it is rung (FJanitorBell) whenever some is left to it, and wakes by
// itself only for the deadlines its parts have (a device to rest or reopen, an ended
// stream playing out its buffer, a stopped recorder a reader still holds); a sound
// server's output that fails rings it too. Every thread the engine has (device,
// readers, janitor) is started at the priority the program started with, whatever the
// priority of the thread that calls the operations (platform/StartPriority).
//
// Locks: FLock guards the table and the parts' state (the keeper's and the switch's
// methods ending in Locked need it); the device thread never takes it. Under it an
// operation may take a stream's own locks and ring the bell (whose lock is taken last, and
// which the janitor waits on with FLock let go). FSpectrumLock comes after FLock (init) or
// alone (the spectrum's transform), never before it.
//
// Handles: bits 0-7 hold slot + 1, bits 8-31 a creation count; a released handle's slot
// carries another count afterwards, so the stale handle finds nothing.
#pragma once

#include "engine/EngineStats.h"
#include "engine/Mixer.h"
#include "engine/OutputKeeper.h"
#include "engine/RecordingSwitch.h"
#include "engine/Spectrum.h"
#include "engine/Stream.h"
#include "engine/WakeBell.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrova::engine {

class TEngine final {
public:
    static constexpr std::size_t kSlots = TMixer::kSlots;

    TEngine();
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    bool init(int device);
    bool start();
    bool free();
    std::uint32_t createUrl(const char* url, std::uint32_t flags);
    // Plays the stream; a paused one goes on where the listener paused.
    bool play(std::uint32_t handle);
    // Takes a playing stream out of the mix, heard at once (the output drops what it
    // queues), while its reader goes on reading the station into its memory. False for a
    // handle that is not playing.
    bool pause(std::uint32_t handle);
    // How far the stream plays behind its station's live audio because of its pauses,
    // in microseconds (0 when live); false for a handle that is not live.
    bool behindLive(std::uint32_t handle, std::int64_t& us);
    // Moves the listener's place in the station's memory by `offsetUs` (back when less
    // than 0), or to live; false for a handle that is not live.
    bool seek(std::uint32_t handle, std::int64_t offsetUs, bool toLive);
    // Whether the last pause outlasted the memory, so that the stream went on from its
    // oldest audio; until the place heard moves again.
    bool pauseOverran(std::uint32_t handle, bool& overran);
    // The play time of the memory the listener can be taken back over.
    bool seekable(std::uint32_t handle, std::int64_t& us);
    // Saves the title heard from its first packet, taken from the memory, to its end into
    // `folder`; false when the memory does not hold its start (or no title is heard).
    bool saveSong(std::uint32_t handle, const std::string& folder);
    bool canSaveSong(std::uint32_t handle);
    // ENGINE_RECORD_ON while a song is being saved, FAILED once a fault stopped one (then
    // OFF again), else OFF.
    std::uint32_t saveState(std::string& failure);
    // The station's memory of streams opened from now on.
    void setMemoryLimits(std::chrono::milliseconds span, std::size_t bytes);
    bool release(std::uint32_t handle);
    std::uint32_t isActive(std::uint32_t handle);
    bool filePosition(std::uint32_t handle, std::uint64_t& bytes);
    bool playedBytes(std::uint32_t handle, std::uint64_t& bytes);
    bool exists(std::uint32_t handle);
    bool fft512(std::uint32_t handle, float* out512);
    void setVolume(std::uint32_t volume);
    // Moves the engine's own gain (a fade), 0..1, over the volume, to `gain` in `frames`
    // device frames (0: at the next period).
    bool setGain(float gain, std::uint64_t frames);
    // The master volume (0..100) as the output applies it now: a desktop mixer may have
    // changed the sound server's stream volume, and that setting is kept as it is.
    bool outputVolume(std::uint32_t& volume);
    // The machine woke from a suspend: every stream drops what it buffered and joins its
    // station live again. False while not initialised.
    bool resumed();
    // The desktop says the network is there (up) or is not. Back after it was not: every
    // stream waiting to connect again tries at once. Also before BASS_Init; kept over
    // BASS_Free.
    void networkChanged(bool up);
    // Recording into `folder` (every stream now and later) until recordStop; false for an
    // empty folder or while not initialised.
    bool recordStart(const std::string& folder);
    void recordStop();
    // ENGINE_RECORD_*, with what stopped it.
    std::uint32_t recordState(std::string& failure);
    // The stream's title at the frame being heard now; false for a handle that is not live.
    bool heardTitle(std::uint32_t handle, std::optional<std::string>& title);
    // For streams opened from now on.
    void setTimeLimits(const TTimeLimits& limits);
    TTimeLimits timeLimits();
    void setReconnectLimit(std::chrono::milliseconds limit);

    bool stats(TEngineStats& out);
    bool streamStats(std::uint32_t handle, TStreamStats& out);

private:
    struct TSlot {
        std::shared_ptr<TStream> stream;
        std::uint32_t handle = 0;
        bool autoFree = false;
        // Paused: out of the mix, with the stream frame the listener heard last and when.
        bool paused = false;
        std::uint64_t pausedAtFrame = 0;
        bool replayOnResume = false; // the output dropped what it queued at the pause
        std::int64_t pausedAtNs = 0;
        std::int64_t behindUs = 0; // of the pauses before
        // The play time the memory's overruns let go, heard when behindUs was set.
        std::int64_t skippedUs = 0;
        // The stream's memory overruns when it last paused: more since, and a pause
        // outlasted the memory (until the listener moves again).
        std::uint64_t overrunsAtPause = UINT64_MAX;
    };

    // FLock held.
    TSlot* findLocked(std::uint32_t handle);
    // Under FLock: `use(slot)` on the handle's slot; false for a handle that is not live.
    // `use` returns void, or false to refuse.
    template <class TUse> bool withSlot(std::uint32_t handle, TUse&& use);
    // FLock held: `use(stream)` for every stream in the table.
    template <class TUse> void forEachStreamLocked(TUse&& use);
    // FLock held: the slot's time behind live, its pause so far included.
    // Unbounded: not held to what the memory and the ring hold.
    std::int64_t behindLocked(const TSlot& slot, bool bounded = true) const;
    // FLock held: the play time the stream's overruns let go, up to the frame heard.
    std::int64_t skippedLocked(const TSlot& slot) const;
    // FLock held: takes the stream out of the table and the mixer and hands it to the
    // janitor, which waits for the device thread to let go of it, joins and frees it.
    void retireLocked(TSlot& slot);
    // FLock held: the streams' spectrum history grows to `frames` for a new device.
    void growHistoryLocked(std::size_t frames);
    void janitorMain();
    // Janitor, FLock held: retires the auto-release streams that have played out; whether
    // streams are left, and whether one still plays out its buffer.
    void sweepLocked(bool& streams, bool& draining);
    // Janitor: joins and frees the released streams, with FLock let go; false when none.
    bool finishRetiredLocked(std::unique_lock<std::mutex>& lock);

    // --- guarded by FLock (the device thread never takes it)
    std::mutex FLock;
    std::condition_variable FChanged; // opens ending (BASS_Free waits for them)
    bool FInitialised = false;
    bool FTearingDown = false; // inside BASS_Free, after it let go of FLock
    bool FStopJanitor = false;
    int FOpensRunning = 0;
    std::vector<TStream*> FOpening; // streams inside createUrl, for the abort
    std::array<TSlot, kSlots> FTable{};
    std::uint32_t FCreations = 0; // the handles' upper 24 bits
    std::vector<std::shared_ptr<TStream>> FRetired;
    int FReleasing = 0;  // released streams whose reader the janitor has not yet joined
    int FLeftBehind = 0; // readers given up on since BASS_Init
    std::thread FJanitor;
    TTimeLimits FTimeLimits; // of the streams opened next; kept over BASS_Free
    std::chrono::milliseconds FMemorySpan = TStreamOptions{}.memorySpan; // likewise
    std::size_t FMemoryBytes = TStreamOptions{}.memoryBytes;

    // BASS_Free sets it: every open and read gives up. Each BASS_Init makes a new one, and
    // every stream holds a share, so a reader left behind never reads a later engine's.
    // Written by init() under FLock; the object itself is read by any thread.
    std::shared_ptr<std::atomic<bool>> FAbort;
    // What the desktop says of the network: one for the process, shared by every stream.
    const std::shared_ptr<TNetworkState> FNetwork = std::make_shared<TNetworkState>();
    // Rung by any thread that leaves work to the janitor: the operations (under FLock) and
    // a stream's reader as it ends (which holds a share, so it may ring after BASS_Free).
    const std::shared_ptr<TWakeBell> FJanitorBell = std::make_shared<TWakeBell>();

    // The parts. The mixer's slots are written under FLock and read by the device thread;
    // the keeper's and the switch's state is guarded by FLock (see their headers).
    TMixer FMixer;
    TOutputKeeper FKeeper;
    TRecordingSwitch FRecording;

    // --- guarded by FSpectrumLock
    std::mutex FSpectrumLock;
    std::unique_ptr<TSpectrum> FSpectrum;
};

// The one engine of the process.
TEngine& theEngine();

template <class TUse> bool TEngine::withSlot(std::uint32_t handle, TUse&& use) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    if constexpr (std::is_same_v<std::invoke_result_t<TUse, TSlot&>, bool>) {
        return use(*slot);
    } else {
        use(*slot);
        return true;
    }
}

} // namespace kestrova::engine
