// Single-producer/single-consumer ring of interleaved stereo float frames.
// The producer (a stream's reader thread) and the consumer (the device callback) never
// lock: each owns one index and publishes it with release, reads the other with acquire.
// Capacity is a power of two in frames; indices run freely and wrap at 2^64.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::engine {

class TSpscRing {
public:
    static constexpr int kChannels = 2;

    explicit TSpscRing(std::size_t capacityFrames)
        : FCapacityFrames(capacityFrames), FMask(capacityFrames - 1),
          FData(std::make_unique<float[]>(capacityFrames * kChannels)) {}

    std::size_t capacityFrames() const { return FCapacityFrames; }

    // Either side: frames ready to pop (a lower bound for the producer, upper for the consumer).
    std::size_t availableFrames() const {
        return static_cast<std::size_t>(FWriteFrames.load(std::memory_order_acquire) -
                                        FReadFrames.load(std::memory_order_acquire));
    }

    // Producer only: frames that fit now.
    std::size_t freeFrames() const { return FCapacityFrames - availableFrames(); }

    // Any thread: frames pushed since the ring was made (the consumer may take them all).
    std::uint64_t pushedFrames() const { return FWriteFrames.load(std::memory_order_acquire); }

    // Producer only: copies up to `frames` frames in; returns how many fitted.
    std::size_t push(const float* src, std::size_t frames) {
        const std::uint64_t w = FWriteFrames.load(std::memory_order_relaxed);
        const std::uint64_t r = FReadFrames.load(std::memory_order_acquire);
        const std::size_t n = std::min(frames, FCapacityFrames - static_cast<std::size_t>(w - r));
        copyIn(w, src, n);
        FWriteFrames.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer only: frames popped (or skipped) since the ring was made.
    std::uint64_t poppedFrames() const { return FReadFrames.load(std::memory_order_relaxed); }

    // Consumer only: drops up to `frames` frames unread; returns how many there were.
    std::size_t skip(std::size_t frames) {
        const std::uint64_t r = FReadFrames.load(std::memory_order_relaxed);
        const std::uint64_t w = FWriteFrames.load(std::memory_order_acquire);
        const std::size_t n = std::min(frames, static_cast<std::size_t>(w - r));
        FReadFrames.store(r + n, std::memory_order_release);
        return n;
    }

    // Consumer only: copies up to `frames` frames out; returns how many there were.
    std::size_t pop(float* dst, std::size_t frames) {
        const std::uint64_t r = FReadFrames.load(std::memory_order_relaxed);
        const std::uint64_t w = FWriteFrames.load(std::memory_order_acquire);
        const std::size_t n = std::min(frames, static_cast<std::size_t>(w - r));
        copyOut(r, dst, n);
        FReadFrames.store(r + n, std::memory_order_release);
        return n;
    }

private:
    void copyIn(std::uint64_t at, const float* src, std::size_t frames) {
        const std::size_t start = static_cast<std::size_t>(at) & FMask;
        const std::size_t first = std::min(frames, FCapacityFrames - start);
        std::copy_n(src, first * kChannels, FData.get() + start * kChannels);
        std::copy_n(src + first * kChannels, (frames - first) * kChannels, FData.get());
    }
    void copyOut(std::uint64_t at, float* dst, std::size_t frames) const {
        const std::size_t start = static_cast<std::size_t>(at) & FMask;
        const std::size_t first = std::min(frames, FCapacityFrames - start);
        std::copy_n(FData.get() + start * kChannels, first * kChannels, dst);
        std::copy_n(FData.get(), (frames - first) * kChannels, dst + first * kChannels);
    }

    // Immutable.
    const std::size_t FCapacityFrames;
    const std::size_t FMask;
    const std::unique_ptr<float[]> FData;
    // Written by the producer only.
    std::atomic<std::uint64_t> FWriteFrames{0};
    // Written by the consumer only.
    std::atomic<std::uint64_t> FReadFrames{0};
};

} // namespace kestrova::engine
