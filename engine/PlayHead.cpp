#include "engine/PlayHead.h"

#include "engine/Clock.h"
#include "engine/Output.h"

#include <algorithm>
#include <new>

namespace kestrova::engine {

namespace {

// Where the audio runs dry or comes back, it fades over this many frames (5.8 ms), so
// neither edge clicks.
constexpr std::size_t kFadeFrames = 256;

} // namespace

TPlayHead::TPlayHead(TSpscRing& ring, const std::atomic<bool>& staleWanted,
                     const std::atomic<bool>& ended, std::size_t historyFrames)
    : FRing(ring), FStaleWanted(staleWanted), FEnded(ended),
      FReplay(std::make_unique<float[]>(kReplayFrames * kOutputChannels)),
      FHistoryFrames(historyFrames), FHistoryMask(historyFrames - 1),
      FHistory(std::make_unique<std::atomic<float>[]>(historyFrames)) {
    for (std::size_t i = 0; i < historyFrames; ++i) {
        FHistory[i].store(0.0f, std::memory_order_relaxed);
    }
}

void TPlayHead::dropUpTo(std::uint64_t ringFrame) {
    std::uint64_t now = FDropUpTo.load(std::memory_order_relaxed);
    while (now < ringFrame &&
           !FDropUpTo.compare_exchange_weak(now, ringFrame, std::memory_order_acq_rel)) {
    }
}

std::size_t TPlayHead::replay(float* stereo, std::size_t frames) {
    if (const std::uint64_t to = FRewindTo.exchange(UINT64_MAX, std::memory_order_acq_rel);
        to != UINT64_MAX) {
        const std::uint64_t played = FPlayedFrames.load(std::memory_order_relaxed);
        FReplayTo = played;
        FReplayFrom = std::clamp<std::uint64_t>(
            to, played > kReplayFrames ? played - kReplayFrames : 0, played);
        FPlayedFrames.store(FReplayFrom, std::memory_order_relaxed);
        FFadeIn = true; // the pause cut the sound off: it comes back without a click
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, FReplayTo - FReplayFrom));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((FReplayFrom + i) & (kReplayFrames - 1));
        stereo[2 * i] = FReplay[2 * at];
        stereo[2 * i + 1] = FReplay[2 * at + 1];
    }
    FReplayFrom += n;
    return n;
}

std::size_t TPlayHead::fromRing(float* stereo, std::size_t frames) {
    std::size_t got = 0;
    std::uint64_t dropTo = FDropUpTo.load(std::memory_order_acquire);
    // Until the reader has taken dropStale() up, whatever it still pushes is stale too.
    if (FStaleWanted.load(std::memory_order_acquire)) {
        dropTo = std::max(dropTo, FRing.pushedFrames());
    }
    if (dropTo > FRing.poppedFrames()) {
        // Stale audio: what plays now fades out, the rest goes unheard and uncounted.
        got = FRing.pop(stereo, std::min(frames, kFadeFrames));
        for (std::size_t i = 0; i < got; ++i) {
            const float g = static_cast<float>(got - i - 1) / static_cast<float>(got);
            stereo[2 * i] *= g;
            stereo[2 * i + 1] *= g;
        }
        const std::uint64_t popped = FRing.poppedFrames();
        if (dropTo > popped) {
            FSkippedFrames.fetch_add(FRing.skip(static_cast<std::size_t>(dropTo - popped)),
                                     std::memory_order_relaxed);
        }
        std::fill(stereo + got * kOutputChannels, stereo + frames * kOutputChannels, 0.0f);
    } else {
        const std::uint64_t at = FRing.poppedFrames();
        got = FRing.pop(stereo, frames);
        std::fill(stereo + got * kOutputChannels, stereo + frames * kOutputChannels, 0.0f);
        if (got < frames && got > 0) {
            const std::size_t n = std::min(got, kFadeFrames);
            for (std::size_t i = 0; i < n; ++i) {
                const float g = static_cast<float>(n - i - 1) / static_cast<float>(n);
                stereo[2 * (got - n + i)] *= g;
                stereo[2 * (got - n + i) + 1] *= g;
            }
        }
        // Where a fresh decoder's audio follows the old one's without a gap: the old fades
        // out into the join, the new fades in from it.
        const std::uint64_t join = FJoinAt.load(std::memory_order_acquire);
        if (join != UINT64_MAX && join + kFadeFrames > at && join < at + got + kFadeFrames) {
            for (std::size_t i = 0; i < got; ++i) {
                const std::uint64_t k = at + i;
                const std::uint64_t distance = k < join ? join - k : k - join;
                if (distance < kFadeFrames) {
                    const float g = static_cast<float>(distance) / static_cast<float>(kFadeFrames);
                    stereo[2 * i] *= g;
                    stereo[2 * i + 1] *= g;
                }
            }
        }
    }
    return got;
}

// Device thread.
void TPlayHead::render(float* stereo, std::size_t frames, std::uint64_t deviceFrame) {
    const std::size_t replayed = replay(stereo, frames);
    const std::size_t got =
        replayed + fromRing(stereo + replayed * kOutputChannels, frames - replayed);
    // The edges of a gap (a reconnect, a starved reader, a pause) fade instead of jumping.
    if (FFadeIn && got > 0) {
        const std::size_t n = std::min(got, kFadeFrames);
        for (std::size_t i = 0; i < n; ++i) {
            const float g = static_cast<float>(i) / static_cast<float>(n);
            stereo[2 * i] *= g;
            stereo[2 * i + 1] *= g;
        }
    }
    const std::uint64_t played = FPlayedFrames.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < got; ++i) {
        const std::size_t at = static_cast<std::size_t>((played + i) & (kReplayFrames - 1));
        FReplay[2 * at] = stereo[2 * i];
        FReplay[2 * at + 1] = stereo[2 * i + 1];
    }
    FFadeIn = got < frames;
    for (std::size_t i = 0; i < frames; ++i) {
        const float mono = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        FHistory[(deviceFrame + i) & FHistoryMask].store(mono, std::memory_order_relaxed);
    }
    if (FHistoryFrom.load(std::memory_order_relaxed) == UINT64_MAX) {
        FHistoryFrom.store(deviceFrame, std::memory_order_relaxed);
    }
    FHistoryTo.store(deviceFrame + frames, std::memory_order_release);
    FPlayedFrames.fetch_add(got, std::memory_order_relaxed);
    if (got == frames) {
        FStarved.store(false, std::memory_order_relaxed);
    } else if (FEnded.load(std::memory_order_acquire) && FRing.availableFrames() == 0) {
        FStarved.store(false, std::memory_order_relaxed);
        FDrained.store(true, std::memory_order_release);
    } else {
        if (!FStarved.load(std::memory_order_relaxed)) {
            FDryAtNs.store(nowNs(), std::memory_order_relaxed);
        }
        FStarved.store(true, std::memory_order_release);
        FStarvedPeriods.fetch_add(1, std::memory_order_relaxed);
    }
}

bool TPlayHead::history(std::uint64_t endFrame, float* out, std::size_t count) const {
    std::fill_n(out, count, 0.0f);
    const std::uint64_t to = FHistoryTo.load(std::memory_order_acquire);
    const std::uint64_t from = FHistoryFrom.load(std::memory_order_relaxed);
    if (endFrame < count || endFrame <= from || endFrame > to ||
        to - (endFrame - count) > FHistoryFrames) {
        return false;
    }
    for (std::uint64_t f = std::max(endFrame - count, from); f < endFrame; ++f) {
        out[f - (endFrame - count)] = FHistory[f & FHistoryMask].load(std::memory_order_relaxed);
    }
    return true;
}

bool TPlayHead::growHistory(std::size_t frames) {
    if (frames <= FHistoryFrames) {
        return true;
    }
    std::unique_ptr<std::atomic<float>[]> grown;
    try {
        grown = std::make_unique<std::atomic<float>[]>(frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        grown[i].store(0.0f, std::memory_order_relaxed);
    }
    const std::uint64_t to = FHistoryTo.load(std::memory_order_relaxed);
    const std::uint64_t from = FHistoryFrom.load(std::memory_order_relaxed);
    if (from != UINT64_MAX) {
        const std::uint64_t kept = to - std::min<std::uint64_t>(to - from, FHistoryFrames);
        for (std::uint64_t f = kept; f < to; ++f) {
            grown[f & (frames - 1)].store(
                FHistory[f & FHistoryMask].load(std::memory_order_relaxed),
                std::memory_order_relaxed);
        }
    }
    FHistory = std::move(grown);
    FHistoryFrames = frames;
    FHistoryMask = frames - 1;
    return true;
}

} // namespace kestrova::engine
