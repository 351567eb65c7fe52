// The BASS_* operations of engine/AudioEngine.h, on the process's one engine.
#include "engine/AudioEngine.h"
#include "engine/Engine.h"
#include "engine/EngineStats.h"

#include <algorithm>
#include <optional>
#include <string>

using kestrova::engine::theEngine;

namespace {
// Bytes of decoded sample data per second: 44100 frames of 2 float samples.
constexpr double kBytesPerSecond = 44100.0 * 2 * sizeof(float);

// These are C-style operations: no exception may leave them. The engine turns the failures
// it expects (no memory, no thread) into failure values itself; this catches the rest.
template <class TResult, class TBody> TResult guarded(TResult failure, TBody&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
} // namespace

BOOL BASS_Init(int device, DWORD freq, DWORD /*flags*/, void* /*win*/) {
    // The engine always mixes at 44100 Hz; other rates are resampled by the device layer.
    (void)freq;
    return guarded<BOOL>(0, [&] { return theEngine().init(device) ? 1 : 0; });
}

BOOL BASS_Start() {
    return guarded<BOOL>(0, [] { return theEngine().start() ? 1 : 0; });
}

BOOL BASS_Free() {
    return guarded<BOOL>(0, [] { return theEngine().free() ? 1 : 0; });
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* /*user*/) {
    if (offset != 0) {
        return 0; // a live stream has nowhere to seek to
    }
    return guarded<HSTREAM>(0, [&] { return theEngine().createUrl(url, flags); });
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL /*flush*/, DWORD /*flags*/) {
    // A live stream cannot restart from its beginning, so `flush` changes nothing.
    return guarded<BOOL>(0, [&] { return theEngine().play(handle) ? 1 : 0; });
}

BOOL BASS_StreamFree(HSTREAM handle) {
    return guarded<BOOL>(0, [&] { return theEngine().release(handle) ? 1 : 0; });
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    return guarded<DWORD>(BASS_ACTIVE_STOPPED, [&] { return theEngine().isActive(handle); });
}

DWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
    std::uint64_t bytes = 0;
    if (mode != BASS_FILEPOS_CURRENT ||
        !guarded(false, [&] { return theEngine().filePosition(handle, bytes); })) {
        return BASS_ERROR_DWORD;
    }
    return static_cast<DWORD>(bytes); // wraps after 4 GiB, as a 32-bit count must
}

float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    if (!guarded(false, [&] { return theEngine().exists(handle); })) {
        return -1.0f;
    }
    return static_cast<float>(static_cast<double>(pos) / kBytesPerSecond);
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    std::uint64_t bytes = 0;
    if (!guarded(false, [&] { return theEngine().playedBytes(handle, bytes); })) {
        return ~QWORD{0};
    }
    return bytes;
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    if (!buffer) {
        return BASS_ERROR_DWORD;
    }
    auto* out = static_cast<float*>(buffer);
    if (length != BASS_DATA_FFT512) {
        return BASS_ERROR_DWORD; // only the spectrum is offered
    }
    if (!guarded(false, [&] { return theEngine().fft512(handle, out); })) {
        return BASS_ERROR_DWORD; // the buffer holds zeros
    }
    return BASS_DATA_FFT512_FLOATS * sizeof(float);
}

BOOL BASS_SetVolume(DWORD volume) {
    if (volume > 100) {
        return 0;
    }
    return guarded<BOOL>(0, [&] {
        theEngine().setVolume(volume);
        return 1;
    });
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
    if (tags != BASS_TAG_META) {
        return nullptr;
    }
    // The caller reads the text after the call: it lives here until this thread asks again.
    thread_local std::string text;
    return guarded<const char*>(nullptr, [&]() -> const char* {
        std::optional<std::string> title;
        if (!theEngine().heardTitle(handle, title) || !title) {
            return nullptr;
        }
        text = "StreamTitle='" + *title + "';";
        return text.c_str();
    });
}

BOOL EngineSetReconnectLimit(DWORD milliseconds) {
    return guarded<BOOL>(0, [&] {
        theEngine().setReconnectLimit(std::chrono::milliseconds(milliseconds));
        return 1;
    });
}

BOOL EngineSetMemory(DWORD seconds, DWORD bytes) {
    if (seconds == 0 || bytes == 0) {
        return 0;
    }
    return guarded<BOOL>(0, [&] {
        theEngine().setMemoryLimits(std::chrono::seconds(seconds), bytes);
        return 1;
    });
}

BOOL EnginePause(HSTREAM handle) {
    return guarded<BOOL>(0, [&] { return theEngine().pause(handle) ? 1 : 0; });
}

DWORD EngineBehindLive(HSTREAM handle) {
    std::int64_t us = 0;
    if (!guarded(false, [&] { return theEngine().behindLive(handle, us); })) {
        return BASS_ERROR_DWORD;
    }
    return static_cast<DWORD>(us / 1000);
}

BOOL EngineSeek(HSTREAM handle, int milliseconds) {
    return guarded<BOOL>(0, [&] {
        return theEngine().seek(handle, std::int64_t{milliseconds} * 1000, false) ? 1 : 0;
    });
}

BOOL EnginePauseOverran(HSTREAM handle) {
    bool overran = false;
    return guarded(false, [&] { return theEngine().pauseOverran(handle, overran); }) && overran ? 1
                                                                                                : 0;
}

BOOL EngineBackToLive(HSTREAM handle) {
    return guarded<BOOL>(0, [&] { return theEngine().seek(handle, 0, true) ? 1 : 0; });
}

DWORD EngineSeekable(HSTREAM handle) {
    std::int64_t us = 0;
    if (!guarded(false, [&] { return theEngine().seekable(handle, us); })) {
        return BASS_ERROR_DWORD;
    }
    return static_cast<DWORD>(us / 1000);
}

BOOL EngineSaveSong(HSTREAM handle, const char* folder) {
    return guarded<BOOL>(
        0, [&] { return theEngine().saveSong(handle, folder ? folder : "") ? 1 : 0; });
}

BOOL EngineCanSaveSong(HSTREAM handle) {
    return guarded<BOOL>(0, [&] { return theEngine().canSaveSong(handle) ? 1 : 0; });
}

namespace {
thread_local std::string gSaveFailure; // what EngineSaveFailure hands out
} // namespace

DWORD EngineSaveState() {
    return guarded<DWORD>(ENGINE_RECORD_OFF, [] {
        std::string failure;
        const std::uint32_t state = theEngine().saveState(failure);
        if (state == ENGINE_RECORD_FAILED) {
            gSaveFailure = failure;
        }
        return static_cast<DWORD>(state);
    });
}

const char* EngineSaveFailure() {
    return gSaveFailure.c_str();
}

BOOL EngineSetGain(float gain, DWORD milliseconds) {
    return theEngine().setGain(gain,
                               std::uint64_t{milliseconds} * kestrova::engine::kOutputRate / 1000)
               ? 1
               : 0;
}

BOOL EngineRecordStart(const char* folder) {
    return guarded<BOOL>(0, [&] { return theEngine().recordStart(folder ? folder : "") ? 1 : 0; });
}

BOOL EngineRecordStop() {
    return guarded<BOOL>(1, [] {
        theEngine().recordStop();
        return 1;
    });
}

DWORD EngineRecordState() {
    return guarded<DWORD>(ENGINE_RECORD_OFF, [] {
        std::string failure;
        return static_cast<DWORD>(theEngine().recordState(failure));
    });
}

const char* EngineRecordFailure() {
    thread_local std::string text;
    return guarded<const char*>("", [] {
        theEngine().recordState(text);
        return text.c_str();
    });
}

BOOL EngineResumed() {
    return guarded<BOOL>(0, [] { return theEngine().resumed() ? 1 : 0; });
}

BOOL EngineNetworkChanged(BOOL up) {
    return guarded<BOOL>(1, [up] {
        theEngine().networkChanged(up != 0);
        return 1;
    });
}

DWORD EngineGetOutputVolume() {
    std::uint32_t volume = 0;
    if (!guarded(false, [&] { return theEngine().outputVolume(volume); })) {
        return BASS_ERROR_DWORD;
    }
    return volume;
}

namespace kestrova::engine {

bool engineStats(TEngineStats& out) {
    return guarded(false, [&] { return theEngine().stats(out); });
}

void setTimeLimits(const TTimeLimits& limits) {
    theEngine().setTimeLimits(limits);
}

TTimeLimits timeLimits() {
    return theEngine().timeLimits();
}

bool streamStats(std::uint32_t handle, TStreamStats& out) {
    return guarded(false, [&] { return theEngine().streamStats(handle, out); });
}

} // namespace kestrova::engine
