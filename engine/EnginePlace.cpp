// The listener's place in a stream: play and pause, the time behind live, seeks within the
// station's memory, the title at the ear and the songs saved from the memory. The table
// and the rest of the operations are in Engine.cpp.
#include "engine/Engine.h"

#include "engine/AudioEngine.h"
#include "engine/Clock.h"
#include "engine/RecordName.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kestrova::engine {

namespace {

std::size_t slotOf(std::uint32_t handle) {
    return (handle & 0xFFu) - 1;
}

std::int64_t framesToUs(std::uint64_t frames) {
    return static_cast<std::int64_t>(frames) * 1'000'000 / kOutputRate;
}

} // namespace

bool TEngine::play(std::uint32_t handle) {
    return withSlot(handle, [&](TSlot& slot) {
        if (slot.paused) {
            // What the pause dropped from the device's queue plays first; the reader goes on
            // decoding its memory after what it decoded last.
            // Past the memory, the pause counts in full: what it skipped comes off once heard.
            slot.behindUs = behindLocked(slot, false);
            slot.skippedUs = skippedLocked(slot);
            slot.paused = false;
            if (slot.replayOnResume) {
                slot.stream->rewindTo(slot.pausedAtFrame);
            }
        }
        FMixer.set(slotOf(handle), slot.stream.get());
        if (TOutput* output = FKeeper.outputLocked()) {
            FMixer.restartDetector(); // a corked server stream asked for nothing meanwhile
            output->resume();
        }
        // The janitor opens a resting device, or tries the sound server again for it.
        FJanitorBell->ring();
    });
}

bool TEngine::pause(std::uint32_t handle) {
    return withSlot(handle, [&](TSlot& slot) {
        if (slot.paused || FMixer.at(slotOf(handle)) == nullptr) {
            return false;
        }
        // The frame at the ear now: what the device took less what it still holds, which the
        // output drops below unless another stream still plays.
        const std::uint64_t played = slot.stream->playedFrames();
        const std::uint64_t held = FKeeper.heldFramesLocked();
        FMixer.set(slotOf(handle), nullptr);
        TOutput* output = FKeeper.outputLocked();
        if (output && !FMixer.mixing()) {
            output->quiet();
        }
        // Where the queue plays out instead, the listener hears all that was handed out.
        slot.replayOnResume = output && !FMixer.mixing() && output->quietDropsQueue();
        slot.pausedAtFrame = slot.replayOnResume && played > held ? played - held : played;
        slot.paused = true;
        slot.pausedAtNs = nowNs();
        slot.overrunsAtPause = slot.stream->memoryOverruns();
        return true;
    });
}

std::int64_t TEngine::skippedLocked(const TSlot& slot) const {
    const std::uint64_t played = slot.stream->playedFrames();
    const std::uint64_t held = slot.paused ? 0 : FKeeper.heldFramesLocked();
    return slot.stream->skippedHeardUs(slot.paused ? slot.pausedAtFrame
                                                   : played - std::min(played, held));
}

std::int64_t TEngine::behindLocked(const TSlot& slot, bool bounded) const {
    // Less what a pause past the memory skipped, once heard.
    std::int64_t us = slot.behindUs - (skippedLocked(slot) - slot.skippedUs);
    if (slot.paused) {
        us += (nowNs() - slot.pausedAtNs) / 1000;
    }
    // It cannot be further behind than what the memory and the ring hold.
    const std::int64_t held =
        slot.stream->memorySpanUs() + framesToUs(slot.stream->bufferedFrames());
    return std::clamp<std::int64_t>(us, 0, bounded ? held : INT64_MAX);
}

bool TEngine::behindLive(std::uint32_t handle, std::int64_t& us) {
    return withSlot(handle, [&](TSlot& slot) { us = behindLocked(slot); });
}

bool TEngine::seek(std::uint32_t handle, std::int64_t offsetUs, bool toLive) {
    return withSlot(handle, [&](TSlot& slot) {
        // Between the ring and the ear, paused: what the device took after the frame heard
        // last (which the resume no longer replays: the place moved). Playing, what the
        // device holds is heard before the new place, so the move counts from its end.
        std::uint64_t held = 0;
        const std::uint64_t played = slot.stream->playedFrames();
        if (slot.paused) {
            held = played - std::min(played, slot.pausedAtFrame);
            slot.replayOnResume = false;
        }
        const std::int64_t behind =
            toLive ? 0 : std::max<std::int64_t>(0, behindLocked(slot) - offsetUs);
        slot.behindUs = behind;
        slot.skippedUs = skippedLocked(slot);
        slot.pausedAtNs = nowNs(); // the pause counts on from here
        slot.overrunsAtPause = UINT64_MAX;
        slot.stream->seek(offsetUs, toLive, framesToUs(held));
    });
}

bool TEngine::pauseOverran(std::uint32_t handle, bool& overran) {
    return withSlot(handle, [&](TSlot& slot) {
        overran = slot.overrunsAtPause != UINT64_MAX &&
                  slot.stream->memoryOverruns() > slot.overrunsAtPause;
    });
}

bool TEngine::seekable(std::uint32_t handle, std::int64_t& us) {
    return withSlot(handle, [&](TSlot& slot) { us = slot.stream->seekableUs(); });
}

bool TEngine::saveSong(std::uint32_t handle, const std::string& folder) {
    return withSlot(handle, [&](TSlot& slot) {
        if (folder.empty() || !slot.stream->songSavable()) {
            return false;
        }
        std::shared_ptr<TRecorder> recorder =
            FRecording.makeSaverLocked(folder, addressHost(slot.stream->url()));
        if (!recorder) {
            return false;
        }
        const std::uint64_t held = slot.paused ? 0 : FKeeper.heldFramesLocked();
        slot.stream->saveSong(std::move(recorder), framesToUs(held));
        return true;
    });
}

bool TEngine::canSaveSong(std::uint32_t handle) {
    return withSlot(handle, [](TSlot& slot) { return slot.stream->songSavable(); });
}

std::uint32_t TEngine::saveState(std::string& failure) {
    std::lock_guard lock(FLock);
    return FRecording.saveStateLocked(failure);
}

bool TEngine::playedBytes(std::uint32_t handle, std::uint64_t& bytes) {
    return withSlot(handle, [&](TSlot& slot) {
        const std::uint64_t frames = slot.paused ? slot.pausedAtFrame : slot.stream->playedFrames();
        bytes = frames * kOutputChannels * sizeof(float);
    });
}

bool TEngine::heardTitle(std::uint32_t handle, std::optional<std::string>& title) {
    return withSlot(handle, [&](TSlot& slot) {
        if (slot.paused) {
            title = slot.stream->heardTitle(slot.pausedAtFrame);
            return;
        }
        // What the device took from the stream less what it still holds: the frame at the ear.
        const std::uint64_t played = slot.stream->playedFrames();
        const std::uint64_t held = FKeeper.heldFramesLocked();
        title = slot.stream->heardTitle(played > held ? played - held : 0);
    });
}

} // namespace kestrova::engine
