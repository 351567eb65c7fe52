// The device side of one stream: takes its audio out of the ring for the device, fades
// the edges of a gap, of a join and of dropped stale audio, counts what was played,
// skipped and starved, and keeps the mono history the spectrum reads back. It also keeps
// the last fraction of a second it handed out, so that what a pause dropped from the
// device's queue, popped but never heard, is played first on resume.
//
// Threads: render() on the device thread only; the counters, flags and history() from
// any thread (atomics); dropUpTo() from any thread, markJoin() from the stream's reader.
// Owns the history and the fade state; reads the consumer side of the stream's ring.
#pragma once

#include "engine/SpscRing.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::engine {

class TPlayHead {
public:
    // `staleWanted`: the stream's reader has been asked to drop its audio and has not taken
    // it up yet. `ended`: the reader has ended. Both outlive the play head.
    TPlayHead(TSpscRing& ring, const std::atomic<bool>& staleWanted, const std::atomic<bool>& ended,
              std::size_t historyFrames);

    // Any thread: ring frames before `ringFrame` are stale, skipped unheard. Only grows.
    void dropUpTo(std::uint64_t ringFrame);
    // Reader thread: a fresh decoder's audio begins at `ringFrame`; the device fades around it.
    void markJoin(std::uint64_t ringFrame) { FJoinAt.store(ringFrame, std::memory_order_release); }
    // Any thread, while the device does not render this stream (it is out of the mix):
    // the next render goes on from played frame `playedFrame` (what the listener heard
    // last, before a pause dropped the device's queue), replaying what was handed out
    // after it, at most kReplayFrames.
    void rewindTo(std::uint64_t playedFrame) {
        FRewindTo.store(playedFrame, std::memory_order_release);
    }
    // 0.74 s: more than any device's queue (the sound server's 0.3 s and a period or two).
    static constexpr std::size_t kReplayFrames = std::size_t{1} << 15;

    // --- device thread only
    // Pops up to `frames` frames into `stereo` (the rest zeroed), records the mono mix in
    // the history at `deviceFrame` onwards and updates the play counters and flags.
    void render(float* stereo, std::size_t frames, std::uint64_t deviceFrame);

    // --- any thread
    bool drained() const { return FDrained.load(std::memory_order_acquire); }
    bool starved() const { return FStarved.load(std::memory_order_acquire); }
    // When it last began to starve (nowNs).
    std::int64_t dryAtNs() const { return FDryAtNs.load(std::memory_order_relaxed); }
    // A rewind asked for counts at once: the readout does not step back on resume.
    std::uint64_t playedFrames() const {
        return std::min(FPlayedFrames.load(std::memory_order_relaxed),
                        FRewindTo.load(std::memory_order_acquire));
    }
    std::uint64_t skippedFrames() const { return FSkippedFrames.load(std::memory_order_relaxed); }
    std::uint64_t starvedPeriods() const { return FStarvedPeriods.load(std::memory_order_relaxed); }
    // Copies the mono history for device frames [endFrame - count, endFrame). Frames from
    // before the stream began to play read as 0 (silence is what was heard then). False,
    // with `out` zeroed, when the history has nothing for the window: all of it before the
    // stream began, or some of it not recorded yet or already overwritten.
    bool history(std::uint64_t endFrame, float* out, std::size_t count) const;
    // Makes the history hold `frames` (a power of two) if it holds fewer, keeping what it
    // recorded. Only while no render call and no history() can run (the engine: under its
    // lock, between two devices). False, with the history as it was, when out of memory.
    bool growHistory(std::size_t frames);

private:
    // Device thread: takes up a rewind, and hands out what it replays into `stereo`;
    // the frames it filled.
    std::size_t replay(float* stereo, std::size_t frames);
    // Device thread: the ring's part of a period, into `stereo` (the rest zeroed); the
    // frames it took.
    std::size_t fromRing(float* stereo, std::size_t frames);

    TSpscRing& FRing; // the consumer side
    const std::atomic<bool>& FStaleWanted;
    const std::atomic<bool>& FEnded;

    // --- any thread
    // Ring frames before this are stale: the device skips them unheard. Only grows.
    std::atomic<std::uint64_t> FDropUpTo{0};
    // The ring frame where a fresh decoder's audio begins: the device fades around it.
    std::atomic<std::uint64_t> FJoinAt{UINT64_MAX};
    // A rewind asked for (rewindTo); UINT64_MAX for none.
    std::atomic<std::uint64_t> FRewindTo{UINT64_MAX};

    // --- written by the device thread
    std::atomic<bool> FDrained{false};
    std::atomic<bool> FStarved{false};
    std::atomic<std::int64_t> FDryAtNs{0};
    std::atomic<std::uint64_t> FPlayedFrames{0};
    std::atomic<std::uint64_t> FSkippedFrames{0}; // stale frames dropped unheard
    std::atomic<std::uint64_t> FStarvedPeriods{0};
    bool FFadeIn = false; // the last period ran dry or dropped stale audio: the next fades in
    // The last kReplayFrames stereo frames handed out, at played frame & (kReplayFrames - 1);
    // of them, [FReplayFrom, FReplayTo) are to be handed out again.
    std::unique_ptr<float[]> FReplay;
    std::uint64_t FReplayFrom = 0;
    std::uint64_t FReplayTo = 0;
    std::atomic<std::uint64_t> FHistoryFrom{UINT64_MAX}; // first device frame recorded
    std::atomic<std::uint64_t> FHistoryTo{0};            // one past the last one
    // Its size changes only between two devices (growHistory), when the device thread is
    // not rendering.
    std::size_t FHistoryFrames;
    std::size_t FHistoryMask; // FHistoryFrames - 1
    std::unique_ptr<std::atomic<float>[]> FHistory;
};

} // namespace kestrova::engine
