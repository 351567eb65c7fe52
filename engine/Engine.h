// The engine behind the BASS_* operations: the output device, the handle table, the
// master gain, and the mixer the device thread runs.
//
// Threads: the operations come from the UI thread, except stream opens, which block on a
// worker. The device thread only reads the mixer slots (atomics) and the streams'
// lock-free parts. A janitor thread joins and frees released streams, so no operation
// called from the UI thread waits on the network. A reader stuck in a call nothing can cut
// short (a host-name lookup) is left behind after kLeaveBehindAfter: the one thread the
// engine does not join. It frees its stream itself when the call returns. Every thread the engine has (device,
// readers, janitor) is started at the priority the program started with, whatever the
// priority of the thread that calls the operations (platform/StartPriority).
//
// Handles: bits 0-7 hold slot + 1, bits 8-31 a creation count; a released handle's slot
// carries another count afterwards, so the stale handle finds nothing.
#pragma once

#include "engine/EngineStats.h"
#include "engine/Output.h"
#include "engine/Spectrum.h"
#include "engine/Stream.h"
#include "engine/SuspendDetector.h"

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
#include <vector>

namespace kestrova::engine {

class TEngine final : public IRenderSource {
public:
    static constexpr std::size_t kSlots = 64;

    TEngine() = default;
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

    // Device thread.
    void render(float* stereo, std::size_t frames) override;
    bool takeQueueDrop() override;

private:
    enum class TOutputKind : std::uint8_t { okNull, okSdl, okPulse };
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
    // FLock held: a recorder for the stream into FRecordFolder; nullptr without memory or
    // a thread for it.
    std::shared_ptr<TRecorder> makeRecorderLocked(const TStream& stream);
    // FLock held: the slot's time behind live, its pause so far included.
    // Unbounded: not held to what the memory and the ring hold.
    std::int64_t behindLocked(const TSlot& slot, bool bounded = true) const;
    // FLock held: the play time the stream's overruns let go, up to the frame heard.
    std::int64_t skippedLocked(const TSlot& slot) const;
    // FLock held: stops the stream's recorder, if any, and keeps it for the janitor.
    void endRecordingLocked(TStream& stream);
    // FLock held: takes the stream out of the table and the mixer and hands it to the
    // janitor, which waits for the device thread to let go of it, joins and frees it.
    void retireLocked(TSlot& slot);
    // Not the device thread: returns once no render call can still see a stream that was
    // taken out of the mixer before this call.
    void waitForRenderPass();
    void janitorMain();
    // BASS_Init's choice of output, and the device of that kind, paused. Runs on the
    // start-priority keeper, so a device thread started inside inherits that priority.
    void chooseOutput(int device);
    // A device of `kind`, paused; the no-sound device standing in (`standIn`) while the
    // sound server is away. Runs on the keeper.
    std::unique_ptr<TOutput> openOutput(TOutputKind kind, bool& standIn);
    // FLock held, FOutput just opened and no device thread running: takes over its
    // figures, fits the streams' history to it and starts it if started.
    void outputOpenedLocked(bool standIn);
    bool mixingLocked() const;
    // What every stream in the mix buffered, and what the device queues, is stale. The
    // operations' thread (under FLock) or the device thread; never blocks.
    void dropStaleMix();
    // FLock held: closes the device (its thread ends) and SDL's audio.
    void releaseOutputLocked();
    std::uint64_t heardDeviceFrame() const;

    // --- guarded by FLock (the device thread never takes it)
    std::mutex FLock;
    std::condition_variable FChanged; // opens ending, janitor work, stop
    bool FInitialised = false;
    bool FTearingDown = false; // inside BASS_Free, after it let go of FLock
    bool FStopJanitor = false;
    int FOpensRunning = 0;
    std::vector<TStream*> FOpening; // streams inside createUrl, for the abort
    std::array<TSlot, kSlots> FTable{};
    std::uint32_t FCreations = 0; // the handles' upper 24 bits
    std::vector<std::shared_ptr<TStream>> FRetired;
    int FReleasing = 0;   // released streams whose reader the janitor has not yet joined
    int FLeftBehind = 0;  // readers given up on since BASS_Init
    std::unique_ptr<TOutput> FOutput;
    std::thread FJanitor;
    TOutputKind FKind = TOutputKind::okNull; // BASS_Init's choice
    bool FStandIn = false;         // FOutput is the no-sound device while the sound server is away
    std::uint64_t FOutputBase = 0; // FDeviceFrames when FOutput started rendering
    bool FSdlAudio = false;
    std::vector<pid_t> FSdlThreads; // started by SDL's audio start-up, marked
    std::size_t FHistoryFrames = 0; // streams' spectrum history, the most a device needed
    int FDevice = 0;                // BASS_Init's device
    bool FStarted = false;          // BASS_Start was called: an open device runs
    TTimeLimits FTimeLimits;        // of the streams opened next; kept over BASS_Free
    std::chrono::milliseconds FMemorySpan = TStreamOptions{}.memorySpan; // likewise
    std::size_t FMemoryBytes = TStreamOptions{}.memoryBytes;
    std::string FRecordFolder;      // "" while not recording
    std::string FRecordFailure;     // what stopped a recording, until recordStop
    // Songs being saved (saveSong), until saveState sees them done.
    std::vector<std::shared_ptr<TRecorder>> FSavers;
    // Stopped recorders, let go of by the janitor once no reader holds them: finishing a
    // file may wait for the disk, which neither a reader nor the operations' caller may.
    std::vector<std::shared_ptr<TRecorder>> FRecordersDone;
    // FOutput is empty while the device rests; the janitor opens it for a stream to play.

    // --- written under FLock by the operations (play, release, the janitor's sweep),
    // read lock-free by the device thread; see render() for the hand-over
    std::array<std::atomic<TStream*>, kSlots> FMix{};

    // BASS_Free sets it: every open and read gives up. Each BASS_Init makes a new one, and
    // every stream holds a share, so a reader left behind never reads a later engine's.
    // Written by init() under FLock; the object itself is read by any thread.
    std::shared_ptr<std::atomic<bool>> FAbort;
    // What the desktop says of the network: one for the process, shared by every stream.
    const std::shared_ptr<TNetworkState> FNetwork = std::make_shared<TNetworkState>();

    // --- written by the UI thread's operations, read by the device thread
    // The master volume's gain (BASS_SetVolume, or a desktop mixer's change).
    std::atomic<float> FVolumeGain{1.0f};
    // The engine's own gain on top (a fade): where it goes and in how many frames; a new
    // FGainSeq (release, after both) starts the move from wherever the gain stands.
    std::atomic<float> FGain{1.0f};
    std::atomic<std::uint64_t> FGainFrames{0};
    std::atomic<std::uint64_t> FGainSeq{0};
    // The output applies FVolumeGain itself (the sound server): the engine leaves it out.
    std::atomic<bool> FOutputVolume{false};

    // --- written by init() before the device starts, read by any thread
    std::atomic<std::size_t> FLatencyFrames{0};
    std::atomic<std::size_t> FPeriodFrames{0};

    // --- written by the device thread (reset by init() before it starts), read by any
    std::atomic<std::uint64_t> FRenderSeq{0};    // odd while a render call runs
    std::atomic<std::uint64_t> FDeviceFrames{0}; // frames rendered since start
    std::atomic<std::int64_t> FLastRenderNs{0};
    std::atomic<std::uint64_t> FStarvedPeriods{0};

    // --- set by the operations' thread when a device starts or resumes (the time it rested
    // was no suspend), and by the device thread when what the device queues is stale
    std::atomic<bool> FDetectorRestart{true};
    std::atomic<bool> FQueueDrop{false};

    // --- device thread only (set up by init() before the device starts)
    TSuspendDetector FDetector;
    float FAppliedGain = 1.0f;   // the volume's gain at the end of the last period
    std::uint64_t FGainSeqSeen = 0;
    float FOwnGain = 1.0f;       // the engine's own gain now
    float FOwnFrom = 1.0f;       // where its move began
    std::uint64_t FOwnDone = 0;  // frames of the move rendered
    std::uint64_t FOwnFrames = 0; // frames the move takes
    std::vector<float> FScratch;

    // --- guarded by FSpectrumLock
    std::mutex FSpectrumLock;
    std::unique_ptr<TSpectrum> FSpectrum;
};

// The one engine of the process.
TEngine& theEngine();

} // namespace kestrova::engine
