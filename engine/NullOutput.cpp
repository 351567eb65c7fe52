// The "no sound" device: a thread that plays the part of a sound card whose buffer holds
// the latency rule's periods, as a sound server does for its client. It renders whenever a
// period of room has opened, on the steady clock, and counts the times it woke after the virtual
// buffer had run dry (what would be a click on real hardware); the lost time is then skipped, as a
// card would.
#include "engine/Output.h"
#include "engine/ThreadNice.h"
#include "platform/StartPriority.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrova::engine {

namespace {

class TNullOutput final : public TOutput {
public:
    explicit TNullOutput(IRenderSource& source)
        : FSource(source), FBufferFrames(kQueuedPeriods * kPeriodFrames),
          FScratch(kPeriodFrames * kOutputChannels) {}

    ~TNullOutput() override {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) {
            FThread.join();
        }
    }

    bool start() override {
        std::lock_guard lock(FLock);
        if (!FThread.joinable()) {
            try {
                FThread = platform::startAtStartPriority([this] { run(); }, "device");
            } catch (const std::system_error&) {
                return false;
            }
        }
        return true;
    }
    std::size_t periodFrames() const override { return kPeriodFrames; }
    std::uint64_t lateWakes() const override { return FLateWakes.load(std::memory_order_relaxed); }
    std::uint64_t worstWakeDelayFrames() const override {
        return FWorstDelay.load(std::memory_order_relaxed);
    }

private:
    using TClock = std::chrono::steady_clock;

    // Device thread.
    void run() {
        tryBetterNice(kDeviceThreadNice); // once; refused for ordinary users

        const auto start = TClock::now();
        std::uint64_t rendered = 0; // frames handed to the virtual card since start
        std::unique_lock lock(FLock);
        while (!FStop) {
            lock.unlock();
            const auto elapsed = TClock::now() - start;
            const auto consumed = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() *
                kOutputRate / 1'000'000'000);
            // How long after its due time the thread woke, in frames.
            const std::uint64_t due = rendered - FBufferFrames + kPeriodFrames;
            if (rendered > 0 && consumed > due &&
                consumed - due > FWorstDelay.load(std::memory_order_relaxed)) {
                FWorstDelay.store(consumed - due, std::memory_order_relaxed);
            }
            if (consumed > rendered && rendered > 0) {
                FLateWakes.fetch_add(1, std::memory_order_relaxed);
                rendered = consumed;
            }
            while (rendered < consumed + FBufferFrames) {
                FSource.render(FScratch.data(), kPeriodFrames);
                rendered += kPeriodFrames;
            }
            // Wake when one period of the virtual buffer has been played.
            const auto wakeFrame = rendered - FBufferFrames + kPeriodFrames;
            const auto wakeAt =
                start + std::chrono::nanoseconds(wakeFrame * 1'000'000'000 / kOutputRate);
            lock.lock();
            FWake.wait_until(lock, wakeAt, [this] { return FStop; });
        }
    }

    IRenderSource& FSource;
    const std::size_t FBufferFrames;
    std::vector<float> FScratch; // device thread only
    std::atomic<std::uint64_t> FLateWakes{0};
    std::atomic<std::uint64_t> FWorstDelay{0};
    std::mutex FLock; // guards FStop and the thread's start
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

} // namespace

std::unique_ptr<TOutput> openNullOutput(IRenderSource& source) {
    return std::make_unique<TNullOutput>(source);
}

} // namespace kestrova::engine
