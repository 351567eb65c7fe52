// The handle table, the operations on it and the janitor loop that serves the engine's
// parts (see Engine.h).
#include "engine/Engine.h"

#include "engine/AudioEngine.h"
#include "engine/Clock.h"
#include "engine/VolumeCurve.h"
#include "platform/StartPriority.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace kestrova::engine {

namespace {

// How often the janitor looks at an ended auto-release stream while it plays out its
// buffer: it goes the moment its last sample has played.
constexpr auto kDrainPoll = std::chrono::milliseconds(50);
// How long a released stream's reader is waited for. One that takes longer sits in a call
// nothing interrupts (a host-name lookup); it is left behind, so that neither BASS_Free
// nor the janitor's other work waits on a slow name server.
constexpr auto kLeaveBehindAfter = std::chrono::seconds(1);

std::size_t slotOf(std::uint32_t handle) {
    return (handle & 0xFFu) - 1;
}

// FFmpeg's network start-up, once per process and never undone: a reader left behind in a
// name lookup may still use the network (TLS) after BASS_Free has returned.
void startNetworkOnce() {
    static std::once_flag once;
    std::call_once(once, [] { avformat_network_init(); });
}

} // namespace

TEngine::TEngine()
    : FMixer(*FJanitorBell),
      FKeeper(FMixer, [this](std::size_t frames) { growHistoryLocked(frames); }),
      FRecording(*FJanitorBell) {}

TEngine::~TEngine() {
    free();
}

bool TEngine::init(int device) {
    std::lock_guard lock(FLock);
    if (FInitialised || FTearingDown) {
        return false; // already running, or a BASS_Free still tearing down
    }
    if (device < -1) {
        return false;
    }
    av_log_set_level(AV_LOG_QUIET); // the player keeps no log
    try {
        FAbort = std::make_shared<std::atomic<bool>>(false);
        if (!FMixer.prepare()) {
            return false;
        }
        std::lock_guard spectrumLock(FSpectrumLock);
        FSpectrum = std::make_unique<TSpectrum>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    FLeftBehind = 0;
    try {
        if (FKeeper.openFirstLocked(device)) {
            startNetworkOnce();
            FStopJanitor = false;
            FJanitor = platform::startAtStartPriority([this] { janitorMain(); }, "janitor");
        }
    } catch (...) { // no thread or no memory
    }
    if (!FJanitor.joinable()) {
        FKeeper.releaseLocked();
        return false;
    }
    FInitialised = true;
    return true;
}

void TEngine::growHistoryLocked(std::size_t frames) {
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            slot.stream->growHistory(frames);
        }
    }
    for (TStream* s : FOpening) {
        s->growHistory(frames);
    }
}

template <class TUse> void TEngine::forEachStreamLocked(TUse&& use) {
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            use(*slot.stream);
        }
    }
}

bool TEngine::start() {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    return FKeeper.startLocked();
}

bool TEngine::free() {
    std::unique_lock lock(FLock);
    if (!FInitialised) {
        return false;
    }
    FInitialised = false;
    FTearingDown = true;
    // Opens in progress give up at their next network wait (FFmpeg's interrupt callback
    // polls about every 100 ms) and their callers return before we go on.
    FAbort->store(true);
    for (TStream* s : FOpening) {
        s->requestStop();
    }
    FChanged.wait(lock, [this] { return FOpensRunning == 0; });
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            retireLocked(slot);
        }
    }
    // Songs still being saved end with their streams; the janitor lets them go.
    FRecording.stopSaversLocked();
    // The janitor joins every reader before it ends, or leaves it behind after
    // kLeaveBehindAfter.
    FStopJanitor = true;
    FJanitorBell->ring();
    std::thread janitor = std::move(FJanitor);
    lock.unlock();
    janitor.join();
    lock.lock();
    FKeeper.releaseLocked();
    lock.unlock();
    {
        std::lock_guard spectrumLock(FSpectrumLock);
        FSpectrum.reset();
    }
    lock.lock();
    FTearingDown = false;
    return true;
}

std::uint32_t TEngine::createUrl(const char* url, std::uint32_t flags) {
    TStreamOptions options;
    options.wantTitles = (flags & BASS_STREAM_META) != 0;
    std::shared_ptr<TStream> stream;
    {
        std::lock_guard lock(FLock);
        if (!FInitialised) {
            return 0;
        }
        options.limits = FTimeLimits;
        options.historyFrames = FKeeper.historyFramesLocked();
        options.memorySpan = FMemorySpan;
        options.memoryBytes = FMemoryBytes;
        try {
            // An ended auto-release stream is the janitor's to sweep once it played out.
            options.onEnded = [bell = FJanitorBell] { bell->ring(); };
            stream = std::make_shared<TStream>(url ? url : "", options, FAbort, FNetwork);
            FOpening.push_back(stream.get());
        } catch (const std::bad_alloc&) {
            return 0;
        }
        ++FOpensRunning;
    }
    bool ok = stream->open();
    std::uint32_t handle = 0;
    {
        std::lock_guard lock(FLock);
        std::erase(FOpening, stream.get());
        if (ok && FInitialised) {
            auto free = std::find_if(FTable.begin(), FTable.end(),
                                     [](const TSlot& s) { return !s.stream; });
            if (free != FTable.end()) {
                const auto index = static_cast<std::uint32_t>(free - FTable.begin());
                FCreations = (FCreations + 1) & 0xFFFFFFu;
                if (FCreations == 0) {
                    FCreations = 1;
                }
                handle = (FCreations << 8) | (index + 1);
                free->stream = std::move(stream);
                free->handle = handle;
                free->autoFree = (flags & BASS_STREAM_AUTOFREE) != 0;
                if (FRecording.recordingLocked()) {
                    free->stream->setRecorder(FRecording.makeRecorderLocked(*free->stream));
                }
            }
        }
        if (handle == 0) {
            // Failed, aborted or past its deadline: the janitor ends its reader, which may
            // still be inside a name lookup. The caller does not wait for that.
            try {
                FRetired.push_back(std::move(stream));
                ++FReleasing;
            } catch (const std::bad_alloc&) {
                stream->finish(std::chrono::steady_clock::now()); // leave it behind
            }
        }
        --FOpensRunning;
        FChanged.notify_all();
        FJanitorBell->ring();
        return handle;
    }
}

TEngine::TSlot* TEngine::findLocked(std::uint32_t handle) {
    if (!FInitialised || handle == 0 || (handle & 0xFFu) == 0 || slotOf(handle) >= kSlots) {
        return nullptr;
    }
    TSlot& slot = FTable[slotOf(handle)];
    if (!slot.stream || slot.handle != handle) {
        return nullptr;
    }
    // An auto-release stream is gone the moment its last sample has played, whether or
    // not the janitor has swept it yet.
    if (slot.autoFree && slot.stream->drained()) {
        retireLocked(slot);
        return nullptr;
    }
    return &slot;
}

void TEngine::retireLocked(TSlot& slot) {
    FMixer.set(static_cast<std::size_t>(&slot - FTable.data()), nullptr);
    if (FKeeper.outputLocked() && !FMixer.mixing()) {
        FKeeper.outputLocked()->quiet(); // the stop is heard now, not after what the device queues
    }
    slot.stream->requestStop();
    FRecording.endRecordingLocked(*slot.stream);
    FRetired.push_back(std::move(slot.stream));
    ++FReleasing;
    // The next stream in this slot starts live and unpaused, with none of this one's state.
    slot = TSlot{};
    FJanitorBell->ring();
}

void TEngine::setMemoryLimits(std::chrono::milliseconds span, std::size_t bytes) {
    std::lock_guard lock(FLock);
    FMemorySpan = span;
    FMemoryBytes = bytes;
}

bool TEngine::release(std::uint32_t handle) {
    return withSlot(handle, [&](TSlot& slot) { retireLocked(slot); });
}

std::uint32_t TEngine::isActive(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (slot && slot->paused) {
        return BASS_ACTIVE_PAUSED;
    }
    if (!slot || FMixer.at(slotOf(handle)) == nullptr || slot->stream->drained()) {
        return BASS_ACTIVE_STOPPED;
    }
    return slot->stream->starved() ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

bool TEngine::filePosition(std::uint32_t handle, std::uint64_t& bytes) {
    return withSlot(handle, [&](TSlot& slot) { bytes = slot.stream->streamBytes(); });
}

bool TEngine::exists(std::uint32_t handle) {
    return withSlot(handle, [](TSlot&) {});
}

bool TEngine::fft512(std::uint32_t handle, float* out512) {
    std::fill_n(out512, BASS_DATA_FFT512_FLOATS, 0.0f);
    std::array<float, TSpectrum::kSize> samples{};
    const bool heard = withSlot(handle, [&](TSlot& slot) {
        // false: nothing recorded for what is heard now
        return slot.stream->history(FKeeper.heardDeviceFrameLocked(), samples.data(),
                                    samples.size());
    });
    if (!heard) {
        return false;
    }
    std::lock_guard spectrumLock(FSpectrumLock);
    if (!FSpectrum) {
        return false;
    }
    FSpectrum->compute(samples.data(), out512);
    return true;
}

void TEngine::setVolume(std::uint32_t volume) {
    std::lock_guard lock(FLock);
    const float gain = volumeToGain(volume);
    FMixer.setVolumeGain(gain);
    if (TOutput* output = FKeeper.outputLocked(); output && output->appliesVolume()) {
        output->setVolume(gain); // the server applies it: heard at once
    }
}

bool TEngine::outputVolume(std::uint32_t& volume) {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    float gain = 0;
    if (TOutput* output = FKeeper.outputLocked(); output && output->serverVolume(gain)) {
        // A mixer's setting stays the volume: the next stream is made with it, and the
        // no-sound device's stand-in applies it.
        FMixer.setVolumeGain(gain);
    } else {
        gain = FMixer.volumeGain();
    }
    volume = gainToVolume(gain);
    return true;
}

bool TEngine::setGain(float gain, std::uint64_t frames) {
    std::lock_guard lock(FLock);
    if (!FInitialised || std::isnan(gain)) {
        return false;
    }
    FMixer.setGain(gain, frames);
    return true;
}

void TEngine::sweepLocked(bool& streams, bool& draining) {
    streams = false;
    draining = false; // an ended auto-release stream plays out its buffer
    for (TSlot& slot : FTable) {
        if (slot.stream && slot.autoFree && slot.stream->drained()) {
            retireLocked(slot);
        }
        streams = streams || slot.stream;
        draining = draining || (slot.stream && slot.autoFree && slot.stream->ended());
    }
}

bool TEngine::finishRetiredLocked(std::unique_lock<std::mutex>& lock) {
    if (FRetired.empty()) {
        return false;
    }
    using TClock = std::chrono::steady_clock;
    auto batch = std::move(FRetired);
    FRetired.clear();
    lock.unlock();
    FMixer.waitForRenderPass();
    // Every reader has been asked to stop; they get one common second.
    const auto giveUpAt = TClock::now() + kLeaveBehindAfter;
    int leftBehind = 0;
    for (auto& stream : batch) {
        leftBehind += stream->finish(giveUpAt) ? 0 : 1;
    }
    const auto count = static_cast<int>(batch.size());
    batch.clear(); // frees the streams, or leaves them to their readers
    lock.lock();
    FReleasing -= count;
    FLeftBehind += leftBehind;
    return true;
}

// Each pass does one duty and looks at everything again; with none due it sleeps until it
// is rung or the nearest deadline of its parts.
void TEngine::janitorMain() {
    using TClock = std::chrono::steady_clock;
    std::unique_lock lock(FLock);
    for (;;) {
        bool streams = false;
        bool draining = false;
        sweepLocked(streams, draining);
        if (finishRetiredLocked(lock) || FRecording.letGoLocked(lock)) {
            continue;
        }
        if (FStopJanitor) {
            FRecording.dropAllLocked(); // the readers have ended: nothing holds them
            return;
        }
        if (FKeeper.tendLocked(lock, streams, FOpensRunning > 0, FStopJanitor)) {
            continue;
        }
        auto deadline = FKeeper.nextDutyLocked();
        const auto now = TClock::now();
        if (draining) {
            deadline = std::min(deadline, now + kDrainPoll);
        }
        if (FRecording.heldLocked()) {
            deadline = std::min(deadline, now + TRecordingSwitch::kHeldRetry);
        }
        lock.unlock();
        FJanitorBell->waitUntil(deadline);
        lock.lock();
    }
}

bool TEngine::recordStart(const std::string& folder) {
    std::lock_guard lock(FLock);
    if (!FInitialised || folder.empty()) {
        return false;
    }
    forEachStreamLocked([this](TStream& s) { FRecording.endRecordingLocked(s); });
    FRecording.setFolderLocked(folder);
    forEachStreamLocked([this](TStream& s) { s.setRecorder(FRecording.makeRecorderLocked(s)); });
    return true;
}

void TEngine::recordStop() {
    std::lock_guard lock(FLock);
    FRecording.setFolderLocked({});
    forEachStreamLocked([this](TStream& s) { FRecording.endRecordingLocked(s); });
}

std::uint32_t TEngine::recordState(std::string& failure) {
    std::lock_guard lock(FLock);
    if (FRecording.recordingLocked()) {
        forEachStreamLocked([this](TStream& s) { FRecording.noteFailureLocked(s); });
    }
    return FRecording.recordStateLocked(failure);
}

bool TEngine::resumed() {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    FMixer.dropStale();
    if (TOutput* output = FKeeper.outputLocked()) {
        output->dropQueue();
    }
    return true;
}

void TEngine::networkChanged(bool up) {
    std::lock_guard lock(FLock);
    const std::uint64_t returns = FNetwork->returns();
    FNetwork->set(up);
    if (FNetwork->returns() == returns) {
        return;
    }
    forEachStreamLocked([](TStream& s) { s.networkBack(); });
}

void TEngine::setTimeLimits(const TTimeLimits& limits) {
    std::lock_guard lock(FLock);
    FTimeLimits = limits;
}

TTimeLimits TEngine::timeLimits() {
    std::lock_guard lock(FLock);
    return FTimeLimits;
}

void TEngine::setReconnectLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(FLock);
    FTimeLimits.reconnectLimit = limit;
}

bool TEngine::stats(TEngineStats& out) {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    const TOutput* output = FKeeper.outputLocked();
    out.deviceFrames = FMixer.deviceFrames();
    out.starvedPeriods = FMixer.starvedPeriods();
    out.lateWakes = output ? output->lateWakes() : 0;
    out.worstWakeDelayFrames = output ? output->worstWakeDelayFrames() : 0;
    out.latencyFrames = FKeeper.latencyFrames();
    out.releasing = FReleasing;
    out.leftBehind = FLeftBehind;
    out.deviceOpen = output != nullptr;
    out.streams = static_cast<int>(
        std::count_if(FTable.begin(), FTable.end(), [](const TSlot& s) { return !!s.stream; }));
    return true;
}

bool TEngine::streamStats(std::uint32_t handle, TStreamStats& out) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    const TStream& s = *slot->stream;
    out.streamBytes = s.streamBytes();
    out.playedFrames = s.playedFrames();
    out.bufferedFrames = s.bufferedFrames();
    out.starvedPeriods = s.starvedPeriods();
    out.decodeErrors = s.decodeErrors();
    out.ended = s.ended();
    out.reconnecting = s.reconnecting();
    out.reconnects = s.reconnects();
    out.seamlessJoins = s.seamlessJoins();
    out.freshJoins = s.freshJoins();
    out.staleDrops = s.staleDrops();
    const TEndReason reason = s.endReason();
    out.endedOnPurpose = reason == TEndReason::erRefused || reason == TEndReason::erAbuse ||
                         reason == TEndReason::erResources;
    out.title = s.title();
    out.paused = slot->paused;
    out.behindUs = behindLocked(*slot);
    out.memoryUs = s.memorySpanUs();
    out.memoryBytes = s.memoryBytes();
    out.unplayedUs = s.unplayedUs();
    return true;
}

TEngine& theEngine() {
    static TEngine engine;
    return engine;
}

} // namespace kestrova::engine
