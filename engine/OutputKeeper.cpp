// The output device's life (see the header).
#include "engine/OutputKeeper.h"

#include "engine/AlsaQuiet.h"
#include "engine/AudioEngine.h"
#include "engine/Clock.h"
#include "engine/Spectrum.h"
#include "platform/StartPriority.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <utility>

namespace kestrova::engine {

namespace {

// A device nothing has played on for this long rests until the next open.
constexpr auto kRestAfter = std::chrono::seconds(2);
// A device that would not open is tried again after this while a stream waits for it.
constexpr auto kReopenAfter = std::chrono::seconds(1);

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

} // namespace

bool TOutputKeeper::openFirstLocked(int device) {
    FStarted = false;
    FOutputBase = 0;
    // SDL and libpulse create their threads (the device's, a backend's) inside these
    // calls, and they inherit the caller's priority: never the program's idle class.
    bool standIn = false;
    platform::runAtStartPriority([this, device, &standIn] {
        chooseOutput(device);
        if (!FOutput && FKind != TOutputKind::okSdl) {
            // No sound, or a sound server that did not answer in time: streams play
            // in real time all the same.
            FOutput = openNullOutput(FMixer);
            standIn = FKind == TOutputKind::okPulse;
        }
    });
    if (!FOutput) {
        return false;
    }
    outputOpenedLocked(standIn);
    FLastBusy = TClock::now();
    FNextOpen = FLastBusy;
    FWasBusy = false;
    return true;
}

void TOutputKeeper::chooseOutput(int device) {
    if (device == BASS_DEVICE_NOSOUND) {
        FKind = TOutputKind::okNull;
        return;
    }
    if (!sdlDriverChosen()) {
        forgetSoundServerQueue();
        TPulseOpen result = TPulseOpen::poNoServer;
        FOutput = openPulseOutput(FMixer, result);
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
    FOutput = openSdlOutput(FMixer);
}

std::unique_ptr<TOutput> TOutputKeeper::openOutput(TOutputKind kind, bool& standIn) {
    standIn = false;
    switch (kind) {
    case TOutputKind::okNull:
        return openNullOutput(FMixer);
    case TOutputKind::okSdl:
        return openSdlOutput(FMixer);
    case TOutputKind::okPulse:
        break;
    }
    TPulseOpen result = TPulseOpen::poNoServer;
    if (auto output = openPulseOutput(FMixer, result)) {
        return output;
    }
    // The server is away (ended, hung, restarting): streams play on in real time and the
    // janitor tries the server again every kReopenAfter.
    standIn = true;
    return openNullOutput(FMixer);
}

void TOutputKeeper::outputOpenedLocked(bool standIn) {
    FStandIn = standIn;
    FLatencyFrames.store(FOutput->latencyFrames());
    FPeriodFrames.store(FOutput->periodFrames());
    // No render call runs now (the device before this one has ended, this one has not
    // started) and history() runs under FLock: the streams' history can grow to what
    // this device needs. A stream that cannot grow shows less of the spectrum.
    const std::size_t history = historyFramesFor(*FOutput);
    if (history > FHistoryFrames) {
        FHistoryFrames = history;
        FGrowHistory(history);
    }
    FOutputBase = FMixer.deviceFrames();
    const bool appliesVolume = FOutput->appliesVolume();
    if (appliesVolume) {
        FOutput->setVolume(FMixer.volumeGain());
    }
    FMixer.setOutputAppliesVolume(appliesVolume);
    if (!FMixer.mixing()) {
        FOutput->quiet(); // nothing queues up in front of the first stream
    }
    FMixer.restartDetector();
    if (FStarted) {
        FOutput->start();
    }
}

void TOutputKeeper::releaseLocked() {
    // Stops the device thread. Under FLock: the render calls never take it.
    FOutput.reset();
    if (std::exchange(FSdlAudio, false)) {
        platform::runAtStartPriority([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
    }
    for (pid_t tid : std::exchange(FSdlThreads, {})) {
        platform::unmarkStartPriority(tid);
    }
    FStandIn = false;
    FMixer.setOutputAppliesVolume(false);
}

bool TOutputKeeper::startLocked() {
    FStarted = true;
    FMixer.restartDetector();
    // A resting device starts as it opens again.
    return !FOutput || FOutput->start();
}

std::uint64_t TOutputKeeper::heardDeviceFrameLocked() const {
    const std::uint64_t written = FMixer.deviceFrames();
    std::uint64_t heard = 0;
    if (FOutput && FOutput->heardFrames(heard)) {
        return std::min(written, FOutputBase + heard); // the device's own figure
    }
    const std::int64_t sinceNs = std::max<std::int64_t>(0, nowNs() - FMixer.lastRenderNs());
    const auto period = static_cast<std::uint64_t>(FPeriodFrames.load());
    const auto latency = static_cast<std::uint64_t>(FLatencyFrames.load());
    const auto advanced =
        std::min(period, static_cast<std::uint64_t>(sinceNs) * kOutputRate / 1'000'000'000u);
    return written + advanced >= latency ? written + advanced - latency : 0;
}

void TOutputKeeper::closeUnlocked(std::unique_lock<std::mutex>& lock,
                                  std::unique_ptr<TOutput> output) {
    lock.unlock();
    output.reset(); // ends the device thread
    lock.lock();
}

// Opens the device once a stream is to be heard and lets it rest (closes it) once no
// stream has existed for kRestAfter. A resting device costs no wake-ups, which an open one
// rendering silence 43 times a second would. Opened for the stream that is to play, it
// starts with an empty queue: the stream is heard at once, not after the periods of
// silence an idling device would have queued.
bool TOutputKeeper::tendLocked(std::unique_lock<std::mutex>& lock, bool streams, bool opens,
                               const bool& stopping) {
    const bool mixing = FMixer.mixing();
    const auto now = TClock::now();
    if (FOutput && FOutput->failed()) {
        // The sound server went away: the no-sound device stands in at once, so the
        // streams keep their place.
        std::unique_ptr<TOutput> output = std::move(FOutput);
        FMixer.setOutputAppliesVolume(false);
        closeUnlocked(lock, std::move(output));
        FNextOpen = TClock::now();
        return true;
    }
    if (!FOutput && mixing && now >= FNextOpen) {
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
        FNextOpen = TClock::now() + kReopenAfter;
        return true;
    }
    if (FOutput && FStandIn && mixing && now >= FNextOpen && !stopping) {
        // Is the sound server back? A hung one costs the output's time limit (a second),
        // with the lock free meanwhile.
        lock.unlock();
        std::unique_ptr<TOutput> output;
        TPulseOpen result = TPulseOpen::poNoServer;
        platform::runAtStartPriority([&] { output = openPulseOutput(FMixer, result); });
        lock.lock();
        if (output && FOutput && FStandIn && !stopping) {
            FOutput.reset(); // the stand-in's thread ends before the server's starts
            FOutput = std::move(output);
            outputOpenedLocked(false);
        } else {
            FNextOpen = TClock::now() + kReopenAfter;
            if (output) {
                closeUnlocked(lock, std::move(output));
            }
        }
        return true;
    }
    if (streams || opens || !FOutput) {
        FWasBusy = true;
        return false;
    }
    if (std::exchange(FWasBusy, false)) {
        FLastBusy = now; // the last stream went since the janitor looked before
    }
    if (now - FLastBusy >= kRestAfter) {
        closeUnlocked(lock, std::move(FOutput));
        return true;
    }
    return false;
}

TOutputKeeper::TClock::time_point TOutputKeeper::nextDutyLocked() const {
    auto next = TClock::time_point::max();
    if (FMixer.mixing() && (!FOutput || FStandIn)) {
        next = std::min(next, FNextOpen);
    }
    if (FOutput && !FWasBusy) {
        next = std::min(next, FLastBusy + kRestAfter);
    }
    return next;
}

} // namespace kestrova::engine
