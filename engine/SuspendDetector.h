// Tells that far more time passed than the device played: the machine was suspended (the
// boot-time clock runs through a suspend, the steady clock does not), or the process was
// stopped and continued, or the device did not ask for audio for seconds. What is
// buffered then is stale: a live station is to be heard live again.
//
// Pure: fed the boot time and the frames the device has rendered in all, once per render
// call. Device thread only.
#pragma once

#include <cstdint>
#include <ctime>

namespace kestrova::engine {

// CLOCK_BOOTTIME in nanoseconds.
inline std::int64_t bootNs() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

class TSuspendDetector {
public:
    // More than this of the boot clock beyond what was played counts as a suspend: far
    // above a late device thread on a busy machine (tens of milliseconds), below what a
    // listener notices as a station that is not live.
    static constexpr std::int64_t kJumpNs = 1'500'000'000;
    // The comparison starts again this often, so that a device clock a little slower than
    // the boot clock never adds up to a jump.
    static constexpr std::int64_t kRebaseNs = 10'000'000'000;

    // The device starts (or resumes) rendering: the time before does not count.
    void restart() { FAnchored = false; }

    // True once when the time since the anchor outran the audio rendered since by more
    // than kJumpNs; `frames` counts up from any start, at `rate` frames a second.
    bool sample(std::int64_t nowBootNs, std::uint64_t frames, int rate) {
        if (!FAnchored) {
            anchor(nowBootNs, frames);
            return false;
        }
        const std::int64_t elapsed = nowBootNs - FBootNs;
        const auto played = static_cast<std::int64_t>((frames - FFrames) * 1'000'000'000 /
                                                      static_cast<std::uint64_t>(rate));
        const std::int64_t behind = elapsed - played;
        if (behind > kJumpNs) {
            anchor(nowBootNs, frames);
            return true;
        }
        // Ahead (a device filling its buffer) or long enough without a jump: compare
        // from here on.
        if (behind < 0 || elapsed > kRebaseNs) {
            anchor(nowBootNs, frames);
        }
        return false;
    }

private:
    void anchor(std::int64_t nowBootNs, std::uint64_t frames) {
        FAnchored = true;
        FBootNs = nowBootNs;
        FFrames = frames;
    }

    bool FAnchored = false;
    std::int64_t FBootNs = 0;
    std::uint64_t FFrames = 0;
};

} // namespace kestrova::engine
