#include "engine/Engine.h"

#include "engine/AlsaQuiet.h"
#include "engine/Clock.h"
#include "engine/RecordName.h"
#include "engine/VolumeCurve.h"
#include "platform/StartPriority.h"
#include "engine/AudioEngine.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace kestrova::engine {

namespace {

constexpr std::size_t kScratchFrames = 4096;
// How often the janitor looks at the streams while there are any: often while an ended
// auto-release stream plays out its buffer, seldom otherwise (it then only notices a sound
// server that went away, and the program's wake-ups stay few while a stream plays).
constexpr auto kJanitorPoll = std::chrono::milliseconds(50);
constexpr auto kJanitorSlowPoll = std::chrono::milliseconds(250);
// A device nothing has played on for this long rests until the next open.
constexpr auto kRestAfter = std::chrono::seconds(2);
// A device that would not open is tried again after this while a stream waits for it.
constexpr auto kReopenAfter = std::chrono::seconds(1);
// How long a released stream's reader is waited for. One that takes longer sits in a call
// nothing interrupts (a host-name lookup); it is left behind, so that neither BASS_Free
// nor the janitor's other work waits on a slow name server.
constexpr auto kLeaveBehindAfter = std::chrono::seconds(1);

std::size_t slotOf(std::uint32_t handle) {
    return (handle & 0xFFu) - 1;
}

// The spectrum reads the 512 frames that end where the listener is, a latency behind the
// newest frame rendered, and the device may render one more period while it reads.
std::size_t historyFramesFor(const TOutput& output) {
    return std::bit_ceil(output.latencyFrames() + output.periodFrames() + TSpectrum::kSize);
}

// Set by askSoundServerForQueue, not by the user.
bool gLatencyVariableOurs = false;

void askSoundServerForQueue() {
    // SDL asks PulseAudio (and PipeWire's PulseAudio server) to hold one period for it;
    // a device thread that wakes a little late on a busy machine then finds the server
    // dry. The client library takes the size of its server-side queue from this variable
    // (a user's own setting stays): the periods of the latency rule behind the one being
    // rendered.
    const auto ms = (kQueuedPeriods - 1) * kPeriodFrames * 1000 / kOutputRate + 1;
    if (!std::getenv("PULSE_LATENCY_MSEC")) {
        setenv("PULSE_LATENCY_MSEC", std::to_string(ms).c_str(), 0);
        gLatencyVariableOurs = true;
    }
}

// The client library would take our own stream's buffer from that variable too: it is
// for SDL only.
void forgetSoundServerQueue() {
    if (std::exchange(gLatencyVariableOurs, false)) {
        unsetenv("PULSE_LATENCY_MSEC");
    }
}

// PulseAudio wherever a server answers, unless the environment names an SDL driver (the
// tests' disk capture, or a user's choice).
bool sdlDriverChosen() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return driver && *driver;
}

// FFmpeg's network start-up, once per process and never undone: a reader left behind in a
// name lookup may still use the network (TLS) after BASS_Free has returned.
void startNetworkOnce() {
    static std::once_flag once;
    std::call_once(once, [] { avformat_network_init(); });
}

} // namespace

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
        FScratch.assign(kScratchFrames * kOutputChannels, 0.0f);
        std::lock_guard spectrumLock(FSpectrumLock);
        FSpectrum = std::make_unique<TSpectrum>();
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
    FLeftBehind = 0;
    FLastRenderNs.store(nowNs());
    FDevice = device;
    FStarted = false;
    FOutputBase = 0;
    // SDL and libpulse create their threads (the device's, a backend's) inside these
    // calls, and they inherit the caller's priority: never the program's idle class.
    try {
        bool standIn = false;
        platform::runAtStartPriority([this, device, &standIn] {
            chooseOutput(device);
            if (!FOutput && FKind != TOutputKind::okSdl) {
                // No sound, or a sound server that did not answer in time: streams play
                // in real time all the same.
                FOutput = openNullOutput(*this);
                standIn = FKind == TOutputKind::okPulse;
            }
        });
        if (FOutput) {
            outputOpenedLocked(standIn);
            startNetworkOnce();
            FStopJanitor = false;
            FJanitor = platform::startAtStartPriority([this] { janitorMain(); }, "janitor");
        }
    } catch (...) { // no thread or no memory
    }
    if (!FJanitor.joinable()) {
        releaseOutputLocked();
        return false;
    }
    FInitialised = true;
    return true;
}

void TEngine::chooseOutput(int device) {
    if (device == BASS_DEVICE_NOSOUND) {
        FKind = TOutputKind::okNull;
        return;
    }
    if (!sdlDriverChosen()) {
        forgetSoundServerQueue();
        TPulseOpen result = TPulseOpen::poNoServer;
        FOutput = openPulseOutput(*this, result);
        if (result != TPulseOpen::poNoServer) {
            // A server answered: PulseAudio from now on, even when it hung or failed
            // this time (openOutput then lets the no-sound device stand in).
            FKind = TOutputKind::okPulse;
            return;
        }
    }
    // No sound server (ALSA), or SDL asked for by name.
    FKind = TOutputKind::okSdl;
    // Audio brings up SDL's event subsystem, which would otherwise take SIGINT and
    // SIGTERM from the program and turn them into events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    askSoundServerForQueue();
    bool ok = false;
    // Without a card ALSA fills stderr with lines of its own; the engine's answer is
    // the open that fails.
    const TAlsaQuiet quiet;
    // A sound server's client library may start threads of its own here.
    FSdlThreads = platform::runAtStartPriorityMarkingNew(
        [&] { ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; });
    if (!ok) {
        return;
    }
    FSdlAudio = true;
    FOutput = openSdlOutput(*this);
}

std::unique_ptr<TOutput> TEngine::openOutput(TOutputKind kind, bool& standIn) {
    standIn = false;
    switch (kind) {
    case TOutputKind::okNull:
        return openNullOutput(*this);
    case TOutputKind::okSdl:
        return openSdlOutput(*this);
    case TOutputKind::okPulse:
        break;
    }
    TPulseOpen result = TPulseOpen::poNoServer;
    if (auto output = openPulseOutput(*this, result)) {
        return output;
    }
    // The server is away (ended, hung, restarting): streams play on in real time and the
    // janitor tries the server again every kReopenAfter.
    standIn = true;
    return openNullOutput(*this);
}

bool TEngine::mixingLocked() const {
    return std::any_of(FMix.begin(), FMix.end(), [](const auto& s) { return s.load() != nullptr; });
}

void TEngine::outputOpenedLocked(bool standIn) {
    FStandIn = standIn;
    FLatencyFrames.store(FOutput->latencyFrames());
    FPeriodFrames.store(FOutput->periodFrames());
    // No render call runs now (the device before this one has ended, this one has not
    // started) and history() runs under FLock: the streams' history can grow to what
    // this device needs. A stream that cannot grow shows less of the spectrum.
    const std::size_t history = historyFramesFor(*FOutput);
    if (history > FHistoryFrames) {
        FHistoryFrames = history;
        for (TSlot& slot : FTable) {
            if (slot.stream) {
                slot.stream->growHistory(history);
            }
        }
        for (TStream* s : FOpening) {
            s->growHistory(history);
        }
    }
    FOutputBase = FDeviceFrames.load();
    const bool appliesVolume = FOutput->appliesVolume();
    if (appliesVolume) {
        FOutput->setVolume(FVolumeGain.load());
    }
    FOutputVolume.store(appliesVolume);
    if (!mixingLocked()) {
        FOutput->quiet(); // nothing queues up in front of the first stream
    }
    FDetectorRestart.store(true);
    if (FStarted) {
        FOutput->start();
    }
    FChanged.notify_all();
}

void TEngine::releaseOutputLocked() {
    // Stops the device thread. Under FLock: the render calls never take it.
    FOutput.reset();
    if (std::exchange(FSdlAudio, false)) {
        platform::runAtStartPriority([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
    }
    for (pid_t tid : std::exchange(FSdlThreads, {})) {
        platform::unmarkStartPriority(tid);
    }
    FStandIn = false;
    FOutputVolume.store(false);
}

bool TEngine::start() {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    FStarted = true;
    FDetectorRestart.store(true);
    // A resting device starts as it opens again.
    return !FOutput || FOutput->start();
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
    for (auto& saver : FSavers) {
        saver->stop();
        FRecordersDone.push_back(std::move(saver));
    }
    FSavers.clear();
    // The janitor joins every reader before it ends, or leaves it behind after
    // kLeaveBehindAfter.
    FStopJanitor = true;
    FChanged.notify_all();
    std::thread janitor = std::move(FJanitor);
    lock.unlock();
    janitor.join();
    lock.lock();
    releaseOutputLocked();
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
        options.historyFrames = FHistoryFrames;
        options.memorySpan = FMemorySpan;
        options.memoryBytes = FMemoryBytes;
        try {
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
                if (!FRecordFolder.empty()) {
                    free->stream->setRecorder(makeRecorderLocked(*free->stream));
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
    FMix[static_cast<std::size_t>(&slot - FTable.data())].store(nullptr);
    if (FOutput && !mixingLocked()) {
        FOutput->quiet(); // the stop is heard now, not after what the device queues
    }
    slot.stream->requestStop();
    endRecordingLocked(*slot.stream);
    FRetired.push_back(std::move(slot.stream));
    ++FReleasing;
    // The next stream in this slot starts live and unpaused, with none of this one's state.
    slot = TSlot{};
    FChanged.notify_all();
}

bool TEngine::play(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    if (slot->paused) {
        // What the pause dropped from the device's queue plays first; the reader goes on
        // decoding its memory after what it decoded last.
        // Past the memory, the pause counts in full: what it skipped comes off once heard.
        slot->behindUs = behindLocked(*slot, false);
        slot->skippedUs = skippedLocked(*slot);
        slot->paused = false;
        if (slot->replayOnResume) {
            slot->stream->rewindTo(slot->pausedAtFrame);
        }
    }
    FMix[slotOf(handle)].store(slot->stream.get());
    if (!FOutput) {
        FChanged.notify_all(); // the janitor opens the resting device
    } else {
        FDetectorRestart.store(true); // a corked server stream asked for nothing meanwhile
        FOutput->resume();
    }
    return true;
}

bool TEngine::pause(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot || slot->paused || FMix[slotOf(handle)].load() == nullptr) {
        return false;
    }
    // The frame at the ear now: what the device took less what it still holds, which the
    // output drops below unless another stream still plays.
    const std::uint64_t played = slot->stream->playedFrames();
    const std::uint64_t held = FDeviceFrames.load(std::memory_order_acquire) - heardDeviceFrame();
    FMix[slotOf(handle)].store(nullptr);
    if (FOutput && !mixingLocked()) {
        FOutput->quiet();
    }
    // Where the queue plays out instead, the listener hears all that was handed out.
    slot->replayOnResume = FOutput && !mixingLocked() && FOutput->quietDropsQueue();
    slot->pausedAtFrame = slot->replayOnResume && played > held ? played - held : played;
    slot->paused = true;
    slot->pausedAtNs = nowNs();
    slot->overrunsAtPause = slot->stream->memoryOverruns();
    return true;
}

std::int64_t TEngine::skippedLocked(const TSlot& slot) const {
    const std::uint64_t played = slot.stream->playedFrames();
    const std::uint64_t held =
        slot.paused ? 0 : FDeviceFrames.load(std::memory_order_acquire) - heardDeviceFrame();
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
        slot.stream->memorySpanUs() +
        static_cast<std::int64_t>(slot.stream->bufferedFrames()) * 1'000'000 / kOutputRate;
    return std::clamp<std::int64_t>(us, 0, bounded ? held : INT64_MAX);
}

bool TEngine::behindLive(std::uint32_t handle, std::int64_t& us) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    us = behindLocked(*slot);
    return true;
}

bool TEngine::seek(std::uint32_t handle, std::int64_t offsetUs, bool toLive) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    // Between the ring and the ear, paused: what the device took after the frame heard
    // last (which the resume no longer replays: the place moved). Playing, what the device
    // holds is heard before the new place, so the move counts from its end.
    std::uint64_t held = 0;
    const std::uint64_t played = slot->stream->playedFrames();
    if (slot->paused) {
        held = played - std::min(played, slot->pausedAtFrame);
        slot->replayOnResume = false;
    }
    const std::int64_t behind =
        toLive ? 0 : std::max<std::int64_t>(0, behindLocked(*slot) - offsetUs);
    slot->behindUs = behind;
    slot->skippedUs = skippedLocked(*slot);
    slot->pausedAtNs = nowNs(); // the pause counts on from here
    slot->overrunsAtPause = UINT64_MAX;
    slot->stream->seek(offsetUs, toLive, static_cast<std::int64_t>(held) * 1'000'000 / kOutputRate);
    return true;
}

bool TEngine::pauseOverran(std::uint32_t handle, bool& overran) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    overran = slot->overrunsAtPause != UINT64_MAX &&
              slot->stream->memoryOverruns() > slot->overrunsAtPause;
    return true;
}

bool TEngine::seekable(std::uint32_t handle, std::int64_t& us) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    us = slot->stream->seekableUs();
    return true;
}

bool TEngine::saveSong(std::uint32_t handle, const std::string& folder) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot || folder.empty() || !slot->stream->songSavable()) {
        return false;
    }
    std::shared_ptr<TRecorder> recorder;
    try {
        recorder = std::make_shared<TRecorder>(folder, addressHost(slot->stream->url()));
        FSavers.push_back(recorder);
    } catch (...) { // no memory or no thread for it
        return false;
    }
    const std::uint64_t held =
        slot->paused ? 0 : FDeviceFrames.load(std::memory_order_acquire) - heardDeviceFrame();
    slot->stream->saveSong(std::move(recorder),
                           static_cast<std::int64_t>(held) * 1'000'000 / kOutputRate);
    return true;
}

bool TEngine::canSaveSong(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    return slot && slot->stream->songSavable();
}

std::uint32_t TEngine::saveState(std::string& failure) {
    std::lock_guard lock(FLock);
    failure.clear();
    bool saving = false;
    for (auto it = FSavers.begin(); it != FSavers.end();) {
        const TRecorder::TState state = (*it)->state();
        if (state == TRecorder::TState::rsRecording) {
            saving = true;
            ++it;
            continue;
        }
        if (state == TRecorder::TState::rsFailed && failure.empty()) {
            failure = (*it)->failure();
        }
        // The janitor lets it go once the reader has.
        FRecordersDone.push_back(std::move(*it));
        it = FSavers.erase(it);
        FChanged.notify_all();
    }
    return !failure.empty() ? ENGINE_RECORD_FAILED : saving ? ENGINE_RECORD_ON : ENGINE_RECORD_OFF;
}

void TEngine::setMemoryLimits(std::chrono::milliseconds span, std::size_t bytes) {
    std::lock_guard lock(FLock);
    FMemorySpan = span;
    FMemoryBytes = bytes;
}

bool TEngine::release(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    retireLocked(*slot);
    return true;
}

std::uint32_t TEngine::isActive(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (slot && slot->paused) {
        return BASS_ACTIVE_PAUSED;
    }
    if (!slot || FMix[slotOf(handle)].load() == nullptr || slot->stream->drained()) {
        return BASS_ACTIVE_STOPPED;
    }
    return slot->stream->starved() ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

bool TEngine::filePosition(std::uint32_t handle, std::uint64_t& bytes) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    bytes = slot->stream->streamBytes();
    return true;
}

bool TEngine::playedBytes(std::uint32_t handle, std::uint64_t& bytes) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    const std::uint64_t frames = slot->paused ? slot->pausedAtFrame : slot->stream->playedFrames();
    bytes = frames * kOutputChannels * sizeof(float);
    return true;
}

bool TEngine::exists(std::uint32_t handle) {
    std::lock_guard lock(FLock);
    return findLocked(handle) != nullptr;
}

std::uint64_t TEngine::heardDeviceFrame() const {
    const std::uint64_t written = FDeviceFrames.load(std::memory_order_acquire);
    std::uint64_t heard = 0;
    if (FOutput && FOutput->heardFrames(heard)) {
        return std::min(written, FOutputBase + heard); // the device's own figure
    }
    const std::int64_t sinceNs = std::max<std::int64_t>(0, nowNs() - FLastRenderNs.load());
    const auto period = static_cast<std::uint64_t>(FPeriodFrames.load());
    const auto latency = static_cast<std::uint64_t>(FLatencyFrames.load());
    const auto advanced =
        std::min(period, static_cast<std::uint64_t>(sinceNs) * kOutputRate / 1'000'000'000u);
    return written + advanced >= latency ? written + advanced - latency : 0;
}

bool TEngine::fft512(std::uint32_t handle, float* out512) {
    std::fill_n(out512, BASS_DATA_FFT512_FLOATS, 0.0f);
    std::array<float, TSpectrum::kSize> samples{};
    {
        std::lock_guard lock(FLock);
        TSlot* slot = findLocked(handle);
        if (!slot) {
            return false;
        }
        if (!slot->stream->history(heardDeviceFrame(), samples.data(), samples.size())) {
            return false; // nothing recorded for what is heard now
        }
    }
    std::lock_guard spectrumLock(FSpectrumLock);
    if (!FSpectrum) {
        return false;
    }
    FSpectrum->compute(samples.data(), out512);
    return true;
}

bool TEngine::heardTitle(std::uint32_t handle, std::optional<std::string>& title) {
    std::lock_guard lock(FLock);
    TSlot* slot = findLocked(handle);
    if (!slot) {
        return false;
    }
    if (slot->paused) {
        title = slot->stream->heardTitle(slot->pausedAtFrame);
        return true;
    }
    // What the device took from the stream less what it still holds: the frame at the ear.
    const std::uint64_t played = slot->stream->playedFrames();
    const std::uint64_t held = FDeviceFrames.load(std::memory_order_acquire) - heardDeviceFrame();
    title = slot->stream->heardTitle(played > held ? played - held : 0);
    return true;
}

void TEngine::setVolume(std::uint32_t volume) {
    std::lock_guard lock(FLock);
    const float gain = volumeToGain(volume);
    FVolumeGain.store(gain, std::memory_order_relaxed);
    if (FOutput && FOutput->appliesVolume()) {
        FOutput->setVolume(gain); // the server applies it: heard at once
    }
}

bool TEngine::outputVolume(std::uint32_t& volume) {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    float gain = 0;
    if (FOutput && FOutput->serverVolume(gain)) {
        // A mixer's setting stays the volume: the next stream is made with it, and the
        // no-sound device's stand-in applies it.
        FVolumeGain.store(gain, std::memory_order_relaxed);
    } else {
        gain = FVolumeGain.load(std::memory_order_relaxed);
    }
    volume = gainToVolume(gain);
    return true;
}

bool TEngine::setGain(float gain, std::uint64_t frames) {
    std::lock_guard lock(FLock);
    if (!FInitialised || std::isnan(gain)) {
        return false;
    }
    FGain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
    FGainFrames.store(frames, std::memory_order_relaxed);
    FGainSeq.fetch_add(1, std::memory_order_release);
    return true;
}

void TEngine::waitForRenderPass() {
    const std::uint64_t seq = FRenderSeq.load();
    if ((seq & 1u) == 0) {
        return;
    }
    while (FRenderSeq.load() == seq) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Joins and frees released streams; opens the device once a stream is to be heard and
// lets it rest (closes it) once no stream has existed for kRestAfter. A resting device
// costs no wake-ups, which an open one rendering silence 43 times a second would. Opened
// for the stream that is to play, it starts with an empty queue: the stream is heard at
// once, not after the periods of silence an idling device would have queued.
void TEngine::janitorMain() {
    using TClock = std::chrono::steady_clock;
    std::unique_lock lock(FLock);
    auto lastBusy = TClock::now();
    auto nextOpen = TClock::now(); // after a failed open, the next try
    for (;;) {
        bool streams = false;
        bool draining = false; // an ended auto-release stream plays out its buffer
        for (TSlot& slot : FTable) {
            if (slot.stream && slot.autoFree && slot.stream->drained()) {
                retireLocked(slot);
            }
            streams = streams || slot.stream;
            draining = draining || (slot.stream && slot.autoFree && slot.stream->ended());
        }
        if (!FRetired.empty()) {
            auto batch = std::move(FRetired);
            FRetired.clear();
            lock.unlock();
            waitForRenderPass();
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
            continue;
        }
        if (!FRecordersDone.empty()) {
            std::vector<std::shared_ptr<TRecorder>> done;
            std::vector<std::shared_ptr<TRecorder>> held;
            for (auto& r : FRecordersDone) {
                (r.use_count() == 1 ? done : held).push_back(std::move(r));
            }
            FRecordersDone = std::move(held);
            if (!done.empty()) {
                lock.unlock();
                done.clear(); // finishes their files
                lock.lock();
                continue;
            }
        }
        if (FStopJanitor) {
            FRecordersDone.clear(); // the readers have ended: nothing holds them
            return;
        }
        const bool mixing = mixingLocked();
        auto now = TClock::now();
        if (FOutput && FOutput->failed()) {
            // The sound server went away: the no-sound device stands in at once, so the
            // streams keep their place.
            std::unique_ptr<TOutput> output = std::move(FOutput);
            FOutputVolume.store(false);
            lock.unlock();
            output.reset();
            lock.lock();
            nextOpen = TClock::now();
            continue;
        }
        if (!FOutput && mixing && now >= nextOpen) {
            const TOutputKind kind = FKind;
            lock.unlock();
            std::unique_ptr<TOutput> output;
            bool standIn = false;
            // On the keeper, where every SDL call that may start threads runs.
            platform::runAtStartPriority([&] { output = openOutput(kind, standIn); });
            lock.lock();
            FOutput = std::move(output);
            if (FOutput) {
                outputOpenedLocked(standIn);
            }
            // Without a device, or with the stand-in: the next try.
            nextOpen = TClock::now() + kReopenAfter;
            continue;
        }
        if (FOutput && FStandIn && mixing && now >= nextOpen && !FStopJanitor) {
            // Is the sound server back? A hung one costs the output's time limit (a second),
            // with the lock free meanwhile.
            lock.unlock();
            std::unique_ptr<TOutput> output;
            TPulseOpen result = TPulseOpen::poNoServer;
            platform::runAtStartPriority([&] { output = openPulseOutput(*this, result); });
            lock.lock();
            if (output && FOutput && FStandIn && !FStopJanitor) {
                FOutput.reset(); // the stand-in's thread ends before the server's starts
                FOutput = std::move(output);
                outputOpenedLocked(false);
            } else {
                nextOpen = TClock::now() + kReopenAfter;
                if (output) {
                    lock.unlock();
                    output.reset();
                    lock.lock();
                }
            }
            continue;
        }
        if (streams || FOpensRunning > 0 || !FOutput) {
            lastBusy = now;
        } else if (now - lastBusy >= kRestAfter) {
            std::unique_ptr<TOutput> output = std::move(FOutput);
            lock.unlock();
            output.reset(); // ends the device thread
            lock.lock();
            continue;
        }
        if (streams) {
            FChanged.wait_for(lock, draining ? kJanitorPoll : kJanitorSlowPoll);
        } else if (FOutput && FOpensRunning == 0) {
            FChanged.wait_until(lock, lastBusy + kRestAfter);
        } else {
            FChanged.wait(lock);
        }
    }
}

// Device thread: no locks, no allocation.
//
// The hand-over of a stream that leaves the mix: the remover stores nullptr into its FMix
// entry, later the janitor reads FRenderSeq (waitForRenderPass); this call bumps FRenderSeq
// before its first FMix load and after its last use of a stream. All of these are seq_cst,
// so they fall into one total order: a pass that starts after the janitor's read loads
// FMix after the nullptr was stored and cannot see the stream; a pass that is running
// shows an odd number, and the janitor waits until it changes.
void TEngine::render(float* stereo, std::size_t frames) {
    FRenderSeq.fetch_add(1); // odd: streams in FMix are in use
    const std::uint64_t first = FDeviceFrames.load(std::memory_order_relaxed);
    // Far more time passed than was played (a suspend, a stopped process): what the
    // streams buffered is stale, and so is what the device queues.
    if (FDetectorRestart.exchange(false, std::memory_order_acq_rel)) {
        FDetector.restart();
    }
    if (FDetector.sample(bootNs(), first, kOutputRate)) {
        dropStaleMix();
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
        const float g =
            (from + (volume - from) * static_cast<float>(i + 1) / frames) * FOwnGain;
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

std::shared_ptr<TRecorder> TEngine::makeRecorderLocked(const TStream& stream) {
    try {
        return std::make_shared<TRecorder>(FRecordFolder, addressHost(stream.url()));
    } catch (...) { // no memory or no thread: that stream goes unrecorded
        FRecordFailure = "Cannot record: out of memory or threads";
        return nullptr;
    }
}

void TEngine::endRecordingLocked(TStream& stream) {
    if (std::shared_ptr<TRecorder> old = stream.setRecorder(nullptr)) {
        old->stop();
        if (old->state() == TRecorder::TState::rsFailed && !FRecordFolder.empty() &&
            FRecordFailure.empty()) {
            FRecordFailure = old->failure();
        }
        FRecordersDone.push_back(std::move(old));
        FChanged.notify_all();
    }
}

bool TEngine::recordStart(const std::string& folder) {
    std::lock_guard lock(FLock);
    if (!FInitialised || folder.empty()) {
        return false;
    }
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            endRecordingLocked(*slot.stream);
        }
    }
    FRecordFolder = folder;
    FRecordFailure.clear();
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            slot.stream->setRecorder(makeRecorderLocked(*slot.stream));
        }
    }
    return true;
}

void TEngine::recordStop() {
    std::lock_guard lock(FLock);
    FRecordFolder.clear();
    FRecordFailure.clear();
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            endRecordingLocked(*slot.stream);
        }
    }
}

std::uint32_t TEngine::recordState(std::string& failure) {
    std::lock_guard lock(FLock);
    if (FRecordFolder.empty()) {
        failure.clear();
        return ENGINE_RECORD_OFF;
    }
    for (const TSlot& slot : FTable) {
        if (!slot.stream || !FRecordFailure.empty()) {
            continue;
        }
        if (const auto r = slot.stream->recorder(); r && r->state() == TRecorder::TState::rsFailed) {
            FRecordFailure = r->failure();
        }
    }
    failure = FRecordFailure;
    return failure.empty() ? ENGINE_RECORD_ON : ENGINE_RECORD_FAILED;
}

bool TEngine::resumed() {
    std::lock_guard lock(FLock);
    if (!FInitialised) {
        return false;
    }
    dropStaleMix();
    return true;
}

void TEngine::networkChanged(bool up) {
    std::lock_guard lock(FLock);
    const std::uint64_t returns = FNetwork->returns();
    FNetwork->set(up);
    if (FNetwork->returns() == returns) {
        return;
    }
    for (TSlot& slot : FTable) {
        if (slot.stream) {
            slot.stream->networkBack();
        }
    }
}

void TEngine::dropStaleMix() {
    for (auto& entry : FMix) {
        if (TStream* s = entry.load()) {
            s->dropStale();
        }
    }
    FQueueDrop.store(true, std::memory_order_release);
}

bool TEngine::takeQueueDrop() {
    return FQueueDrop.exchange(false, std::memory_order_acq_rel);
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
    out.deviceFrames = FDeviceFrames.load();
    out.starvedPeriods = FStarvedPeriods.load();
    out.lateWakes = FOutput ? FOutput->lateWakes() : 0;
    out.worstWakeDelayFrames = FOutput ? FOutput->worstWakeDelayFrames() : 0;
    out.latencyFrames = FLatencyFrames.load();
    out.releasing = FReleasing;
    out.leftBehind = FLeftBehind;
    out.deviceOpen = FOutput != nullptr;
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
