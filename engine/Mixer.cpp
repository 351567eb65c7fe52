// The mix, the gain ramps and the render passes (see the header).
#include "engine/Mixer.h"

#include "engine/Clock.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace kestrova::engine {

bool TMixer::prepare() {
    try {
        FScratch.assign(kScratchFrames * kOutputChannels, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    FGain.store(1.0f);
    FGainFrames.store(0);
    FVolumeGain.store(1.0f); // a new engine plays at full volume until told otherwise
    FAppliedGain = 1.0f;
    FGainSeqSeen = FGainSeq.load();
    FOwnGain = FOwnFrom = 1.0f;
    FOwnDone = FOwnFrames = 0;
    FDeviceFrames.store(0);
    FStarvedPeriods.store(0);
    FLastRenderNs.store(nowNs());
    return true;
}

bool TMixer::mixing() const {
    return std::any_of(FMix.begin(), FMix.end(), [](const auto& s) { return s.load() != nullptr; });
}

void TMixer::setGain(float gain, std::uint64_t frames) {
    FGain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
    FGainFrames.store(frames, std::memory_order_relaxed);
    FGainSeq.fetch_add(1, std::memory_order_release);
}

void TMixer::waitForRenderPass() {
    const std::uint64_t seq = FRenderSeq.load();
    if ((seq & 1u) == 0) {
        return;
    }
    while (FRenderSeq.load() == seq) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TMixer::dropStale() {
    for (auto& entry : FMix) {
        if (TStream* s = entry.load()) {
            s->dropStale();
        }
    }
    FQueueDrop.store(true, std::memory_order_release);
}

bool TMixer::takeQueueDrop() {
    return FQueueDrop.exchange(false, std::memory_order_acq_rel);
}

// Device thread: no locks, no allocation.
//
// The hand-over of a stream that leaves the mix: the remover stores nullptr into its FMix
// entry, later the janitor reads FRenderSeq (waitForRenderPass); this call bumps FRenderSeq
// before its first FMix load and after its last use of a stream. All of these are seq_cst,
// so they fall into one total order: a pass that starts after the janitor's read loads
// FMix after the nullptr was stored and cannot see the stream; a pass that is running
// shows an odd number, and the janitor waits until it changes.
void TMixer::render(float* stereo, std::size_t frames) {
    FRenderSeq.fetch_add(1); // odd: streams in FMix are in use
    const std::uint64_t first = FDeviceFrames.load(std::memory_order_relaxed);
    // Far more time passed than was played (a suspend, a stopped process): what the
    // streams buffered is stale, and so is what the device queues.
    if (FDetectorRestart.exchange(false, std::memory_order_acq_rel)) {
        FDetector.restart();
    }
    if (FDetector.sample(bootNs(), first, kOutputRate)) {
        dropStale();
    }
    std::fill_n(stereo, frames * kOutputChannels, 0.0f);
    bool starved = false;
    for (auto& entry : FMix) {
        TStream* s = entry.load();
        if (!s) {
            continue;
        }
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(kScratchFrames, frames - done);
            s->render(FScratch.data(), n, first + done);
            float* out = stereo + done * kOutputChannels;
            for (std::size_t i = 0; i < n * kOutputChannels; ++i) {
                out[i] += FScratch[i];
            }
            done += n;
        }
        starved = starved || s->starved();
    }
    // The volume's gain, ramped across the period so that a change makes no click; the
    // volume is left to a device that applies it itself. The engine's own gain on top
    // moves over as many periods as its fade asks, falling with the square of the time
    // left (a fade the ear hears as even), and never faster than one period.
    const float volume = FOutputVolume.load(std::memory_order_relaxed)
                             ? 1.0f
                             : FVolumeGain.load(std::memory_order_relaxed);
    if (const std::uint64_t seq = FGainSeq.load(std::memory_order_acquire); seq != FGainSeqSeen) {
        FGainSeqSeen = seq;
        FOwnFrom = FOwnGain;
        FOwnDone = 0;
        FOwnFrames = std::max<std::uint64_t>(FGainFrames.load(std::memory_order_relaxed), frames);
    }
    const float ownTo = FGain.load(std::memory_order_relaxed);
    const float from = FAppliedGain;
    for (std::size_t i = 0; i < frames; ++i) {
        if (FOwnDone < FOwnFrames) {
            ++FOwnDone;
            const float left = 1.0f - static_cast<float>(FOwnDone) / static_cast<float>(FOwnFrames);
            FOwnGain = ownTo + (FOwnFrom - ownTo) * left * left;
        } else {
            FOwnGain = ownTo;
        }
        const float g = (from + (volume - from) * static_cast<float>(i + 1) / frames) * FOwnGain;
        stereo[2 * i] *= g;
        stereo[2 * i + 1] *= g;
    }
    FAppliedGain = volume;
    if (starved) {
        FStarvedPeriods.fetch_add(1, std::memory_order_relaxed);
    }
    FLastRenderNs.store(nowNs());
    FDeviceFrames.store(first + frames, std::memory_order_release);
    FRenderSeq.fetch_add(1); // even: done
}

} // namespace kestrova::engine
