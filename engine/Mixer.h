// The device thread's side of the engine: the mix of the streams that play, the master
// volume's ramp and the engine's own gain (a fade), and the render passes that tell the
// janitor when a stream taken out of the mix is no longer in use.
//
// Sizes: kSlots streams at most; a stream renders in pieces of kScratchFrames (93 ms), so
// the scratch buffer is allocated once, before the device starts.
// Threads: the device thread calls render() and takeQueueDrop(), never blocking, locking
// or allocating. The slots are written by the operations' thread and the janitor (under
// the engine's lock, which the device thread never takes) and read lock-free; see render()
// for the hand-over. The gains are written by the operations' thread, read by the device
// thread. prepare() runs before a device starts.
#pragma once

#include "engine/Output.h"
#include "engine/Stream.h"
#include "engine/SuspendDetector.h"
#include "engine/WakeBell.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::engine {

class TMixer final : public IRenderSource {
public:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kScratchFrames = 4096;

    // `janitor` is rung when the device fails; it outlives the mixer.
    explicit TMixer(TWakeBell& janitor) : FJanitor(janitor) {}

    // Before a device starts (BASS_Init): full volume, no fade, no frames rendered. False
    // without memory for the scratch buffer.
    bool prepare();

    // --- the slots; set and cleared under the engine's lock
    void set(std::size_t slot, TStream* stream) { FMix[slot].store(stream); }
    TStream* at(std::size_t slot) const { return FMix[slot].load(); }
    bool mixing() const;
    // What every stream in the mix buffered, and what the device queues, is stale. The
    // operations' thread (under the engine's lock) or the device thread; never blocks.
    void dropStale();
    // Not the device thread: returns once no render call can still see a stream that was
    // taken out of the mix before this call.
    void waitForRenderPass();

    // --- the gains (the operations' thread)
    // The master volume's gain (BASS_SetVolume, or a desktop mixer's change).
    void setVolumeGain(float gain) { FVolumeGain.store(gain, std::memory_order_relaxed); }
    float volumeGain() const { return FVolumeGain.load(std::memory_order_relaxed); }
    // The output applies the volume itself (the sound server): the mix leaves it out.
    void setOutputAppliesVolume(bool applies) { FOutputVolume.store(applies); }
    // The engine's own gain, 0..1, moved there in `frames` device frames (at least one
    // period): the move starts from wherever the gain stands.
    void setGain(float gain, std::uint64_t frames);

    // --- what the device did; any thread
    std::uint64_t deviceFrames() const { return FDeviceFrames.load(std::memory_order_acquire); }
    std::int64_t lastRenderNs() const { return FLastRenderNs.load(); }
    std::uint64_t starvedPeriods() const { return FStarvedPeriods.load(); }
    // A device starts or resumes: the time it rested was no suspend.
    void restartDetector() { FDetectorRestart.store(true); }

    // Device thread.
    void render(float* stereo, std::size_t frames) override;
    bool takeQueueDrop() override;
    void deviceFailed() override { FJanitor.ring(); }

private:
    TWakeBell& FJanitor;

    // --- written under the engine's lock by the operations (play, release, the janitor's
    // sweep), read lock-free by the device thread
    std::array<std::atomic<TStream*>, kSlots> FMix{};

    // --- written by the operations' thread, read by the device thread
    std::atomic<float> FVolumeGain{1.0f};
    // The engine's own gain on top (a fade): where it goes and in how many frames; a new
    // FGainSeq (release, after both) starts the move from wherever the gain stands.
    std::atomic<float> FGain{1.0f};
    std::atomic<std::uint64_t> FGainFrames{0};
    std::atomic<std::uint64_t> FGainSeq{0};
    std::atomic<bool> FOutputVolume{false};

    // --- written by the device thread (reset by prepare() before it starts), read by any
    std::atomic<std::uint64_t> FRenderSeq{0};    // odd while a render call runs
    std::atomic<std::uint64_t> FDeviceFrames{0}; // frames rendered since start
    std::atomic<std::int64_t> FLastRenderNs{0};
    std::atomic<std::uint64_t> FStarvedPeriods{0};

    // --- set by the operations' thread when a device starts or resumes, and by the device
    // thread when what the device queues is stale
    std::atomic<bool> FDetectorRestart{true};
    std::atomic<bool> FQueueDrop{false};

    // --- device thread only (set up by prepare() before the device starts)
    TSuspendDetector FDetector;
    float FAppliedGain = 1.0f; // the volume's gain at the end of the last period
    std::uint64_t FGainSeqSeen = 0;
    float FOwnGain = 1.0f;        // the engine's own gain now
    float FOwnFrom = 1.0f;        // where its move began
    std::uint64_t FOwnDone = 0;   // frames of the move rendered
    std::uint64_t FOwnFrames = 0; // frames the move takes
    std::vector<float> FScratch;
};

} // namespace kestrova::engine
