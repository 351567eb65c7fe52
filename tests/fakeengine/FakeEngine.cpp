#include "tests/fakeengine/FakeEngine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

namespace {

struct TState {
    BOOL FInitResult = 1;
    HSTREAM FCreateResult = 1;
    std::function<HSTREAM(const char*)> FCreateHook;
    bool FActive = false;
    float FSpectrum[BASS_DATA_FFT512_FLOATS] = {};
    DWORD FFilePosition = 0;
    float FPlayedSeconds = 0.0f;
    QWORD FChannelPosition = 0;
    std::optional<std::string> FMeta;
    std::optional<DWORD> FOutputVolume; // a mixer's volume, for EngineGetOutputVolume
    std::string FMetaHandedOut;         // what the last BASS_ChannelGetTags pointed into

    DWORD FBehindLive = 0;
    DWORD FSeekable = 0;
    bool FPauseOverran = false;
    bool FSongSavable = false;
    DWORD FSaveState = ENGINE_RECORD_OFF;
    std::string FSaveFailure;
    std::vector<std::string> FSongFolders;
    std::vector<int> FSeeks;

    std::set<HSTREAM> FKnown;
    std::set<HSTREAM> FPausedNow;
    std::vector<HSTREAM> FPaused;
    std::vector<std::pair<DWORD, DWORD>> FMemoryLimits;
    std::vector<std::string> FUrls;
    std::vector<HSTREAM> FPlayed;
    std::vector<HSTREAM> FFreed;
    std::vector<DWORD> FVolumes;
    std::vector<QWORD> FBytesConverted;
    std::vector<DWORD> FReconnectLimits;
    int FResumes = 0;                        // EngineResumed calls
    std::vector<bool> FNetworkStates;        // EngineNetworkChanged calls
    std::vector<std::string> FRecordFolders; // EngineRecordStart's, "" for each stop
    DWORD FRecordState = ENGINE_RECORD_OFF;
    std::string FRecordFailure;
    std::vector<std::pair<float, DWORD>> FGains;
    int FInitCalls = 0;
    int FStartCalls = 0;
    int FFreeCalls = 0;
    int FIsActiveCalls = 0;
    int FGetDataCalls = 0;
    DWORD FLastGetDataLength = 0;
};

std::mutex gLock; // guards gState
TState gState;

// A copy of one recorded field, taken under the lock.
template <class T> T copyOf(const T& field) {
    // Callers pass a reference without locking; the copy is made by the return, before the guard
    // lets go, so a vector growing on another thread is not read midway.
    std::lock_guard<std::mutex> guard(gLock);
    return field;
}

// Sets one field of the state under the lock.
template <class T, class V> void store(T& field, V&& value) {
    std::lock_guard<std::mutex> guard(gLock);
    field = std::forward<V>(value);
}

// The caller must hold gLock; locking here too would deadlock the operations that call this.
bool known(HSTREAM handle) {
    return handle != 0 && gState.FKnown.count(handle) != 0;
}

} // namespace

namespace fake {

void reset() {
    std::lock_guard<std::mutex> guard(gLock);
    // Drops the hook and the known handles too, and ends the life of any text BASS_ChannelGetTags
    // handed out.
    gState = TState{};
}

void setInitResult(BOOL result) {
    store(gState.FInitResult, result);
}

void setCreateResult(HSTREAM handle) {
    store(gState.FCreateResult, handle);
}

void setCreateHook(std::function<HSTREAM(const char* url)> hook) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FCreateHook = std::move(hook);
}

void setActive(bool active) {
    store(gState.FActive, active);
}

void setSpectrum(const float* values, int n) {
    std::lock_guard<std::mutex> guard(gLock);
    // Cleared first, so a shorter spectrum leaves no values of the one before it.
    std::fill(std::begin(gState.FSpectrum), std::end(gState.FSpectrum), 0.0f);
    // A negative n copies nothing, and one beyond the array copies just what fits.
    n = std::clamp(n, 0, static_cast<int>(BASS_DATA_FFT512_FLOATS));
    std::copy(values, values + n, gState.FSpectrum);
}

void setFilePosition(DWORD bytes) {
    store(gState.FFilePosition, bytes);
}

void setPlayedSeconds(float seconds) {
    store(gState.FPlayedSeconds, seconds);
}

void setChannelPosition(QWORD bytes) {
    store(gState.FChannelPosition, bytes);
}

void setOutputVolume(std::optional<DWORD> volume) {
    store(gState.FOutputVolume, volume);
}

void setMeta(std::optional<std::string> meta) {
    store(gState.FMeta, std::move(meta));
}

std::vector<std::string> urlsOpened() {
    return copyOf(gState.FUrls);
}

std::vector<HSTREAM> streamsPlayed() {
    return copyOf(gState.FPlayed);
}

std::vector<HSTREAM> streamsFreed() {
    return copyOf(gState.FFreed);
}

std::vector<DWORD> volumesSent() {
    return copyOf(gState.FVolumes);
}

std::vector<QWORD> bytesConverted() {
    return copyOf(gState.FBytesConverted);
}

std::vector<std::string> recordFoldersSent() {
    return copyOf(gState.FRecordFolders);
}

void failRecording(const std::string& message) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FRecordState = ENGINE_RECORD_FAILED;
    gState.FRecordFailure = message;
}

int resumesSent() {
    std::lock_guard<std::mutex> guard(gLock);
    return gState.FResumes;
}

std::vector<bool> networkStatesSent() {
    return copyOf(gState.FNetworkStates);
}

std::vector<DWORD> reconnectLimitsSent() {
    return copyOf(gState.FReconnectLimits);
}

std::vector<std::pair<float, DWORD>> gainsSent() {
    return copyOf(gState.FGains);
}

int initCalls() {
    return copyOf(gState.FInitCalls);
}

int startCalls() {
    return copyOf(gState.FStartCalls);
}

int freeCalls() {
    return copyOf(gState.FFreeCalls);
}

int isActiveCalls() {
    return copyOf(gState.FIsActiveCalls);
}

int getDataCalls() {
    return copyOf(gState.FGetDataCalls);
}

DWORD lastGetDataLength() {
    return copyOf(gState.FLastGetDataLength);
}

void setBehindLive(DWORD milliseconds) {
    store(gState.FBehindLive, milliseconds);
}

void setSeekable(DWORD milliseconds) {
    store(gState.FSeekable, milliseconds);
}

void setSongSavable(bool savable) {
    store(gState.FSongSavable, savable);
}

void setSaveState(DWORD state, const std::string& failure) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FSaveState = state;
    gState.FSaveFailure = failure;
}

std::vector<std::string> songFoldersSent() {
    return copyOf(gState.FSongFolders);
}

void setPauseOverran(bool overran) {
    store(gState.FPauseOverran, overran);
}

std::vector<int> seeksSent() {
    return copyOf(gState.FSeeks);
}

std::vector<HSTREAM> streamsPaused() {
    return copyOf(gState.FPaused);
}

std::vector<std::pair<DWORD, DWORD>> memoryLimitsSent() {
    return copyOf(gState.FMemoryLimits);
}

} // namespace fake

BOOL EngineRecordStart(const char* folder) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!folder || !*folder) {
        return 0;
    }
    gState.FRecordFolders.emplace_back(folder);
    gState.FRecordState = ENGINE_RECORD_ON;
    gState.FRecordFailure.clear();
    return 1;
}

BOOL EngineRecordStop() {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FRecordFolders.emplace_back();
    gState.FRecordState = ENGINE_RECORD_OFF;
    gState.FRecordFailure.clear();
    return 1;
}

DWORD EngineRecordState() {
    std::lock_guard<std::mutex> guard(gLock);
    return gState.FRecordState;
}

const char* EngineRecordFailure() {
    thread_local std::string copy;
    std::lock_guard<std::mutex> guard(gLock);
    copy = gState.FRecordFailure;
    return copy.c_str();
}

BOOL BASS_Init(int, DWORD, DWORD, void*) {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FInitCalls;
    return gState.FInitResult;
}

BOOL BASS_Start() {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FStartCalls;
    return 1;
}

BOOL BASS_Free() {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FFreeCalls;
    gState.FKnown.clear();
    gState.FPausedNow.clear();
    return 1;
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD, DWORD, void*) {
    std::function<HSTREAM(const char*)> hook;
    {
        std::lock_guard<std::mutex> guard(gLock);
        // A null address is logged as empty text, because a std::string cannot be built from null;
        // a hook still receives the null itself.
        gState.FUrls.emplace_back(url ? url : "");
        // Copied so that it can run unlocked: a hook that blocks would otherwise stall every other
        // operation, and one that calls into `fake` would deadlock. The copy also survives a
        // setCreateHook() or reset() made meanwhile.
        hook = gState.FCreateHook;
    }
    const bool hooked = static_cast<bool>(hook);
    const HSTREAM hookedHandle = hooked ? hook(url) : 0;
    std::lock_guard<std::mutex> guard(gLock);
    // A hook that gives 0 means a failed open; it does not fall back to the scripted handle.
    const HSTREAM handle = hooked ? hookedHandle : gState.FCreateResult;
    // Being a set, it holds a repeated handle once: after two opens that both give 1, a single
    // BASS_StreamFree(1) makes it unknown.
    if (handle != 0)
        gState.FKnown.insert(handle);
    return handle;
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL, DWORD) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle))
        return 0;
    gState.FPlayed.push_back(handle);
    gState.FPausedNow.erase(handle);
    return 1;
}

BOOL BASS_StreamFree(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FFreed.push_back(handle);
    gState.FPausedNow.erase(handle);
    return gState.FKnown.erase(handle) != 0 ? 1 : 0;
}

BOOL EnginePause(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle) || gState.FPausedNow.count(handle) != 0)
        return 0;
    gState.FPaused.push_back(handle);
    gState.FPausedNow.insert(handle);
    return 1;
}

DWORD EngineBehindLive(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    return known(handle) ? gState.FBehindLive : BASS_ERROR_DWORD;
}

BOOL EngineSeek(HSTREAM handle, int milliseconds) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle))
        return 0;
    gState.FSeeks.push_back(milliseconds);
    return 1;
}

BOOL EnginePauseOverran(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    return known(handle) && gState.FPauseOverran ? 1 : 0;
}

BOOL EngineBackToLive(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle))
        return 0;
    gState.FSeeks.push_back(INT_MAX);
    return 1;
}

DWORD EngineSeekable(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    return known(handle) ? gState.FSeekable : BASS_ERROR_DWORD;
}

BOOL EngineSaveSong(HSTREAM handle, const char* folder) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle) || !folder || !*folder || !gState.FSongSavable)
        return 0;
    gState.FSongFolders.emplace_back(folder);
    return 1;
}

BOOL EngineCanSaveSong(HSTREAM handle) {
    std::lock_guard<std::mutex> guard(gLock);
    return known(handle) && gState.FSongSavable ? 1 : 0;
}

DWORD EngineSaveState() {
    std::lock_guard<std::mutex> guard(gLock);
    const DWORD state = gState.FSaveState;
    if (state == ENGINE_RECORD_FAILED)
        gState.FSaveState = ENGINE_RECORD_OFF; // told once
    return state;
}

const char* EngineSaveFailure() {
    thread_local std::string copy;
    std::lock_guard<std::mutex> guard(gLock);
    copy = gState.FSaveFailure;
    return copy.c_str();
}

BOOL EngineSetMemory(DWORD seconds, DWORD bytes) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FMemoryLimits.emplace_back(seconds, bytes);
    return seconds != 0 && bytes != 0 ? 1 : 0;
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FIsActiveCalls;
    if (known(handle) && gState.FPausedNow.count(handle) != 0)
        return BASS_ACTIVE_PAUSED;
    return known(handle) && gState.FActive ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

DWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD) {
    std::lock_guard<std::mutex> guard(gLock);
    return known(handle) ? gState.FFilePosition : BASS_ERROR_DWORD;
}

float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FBytesConverted.push_back(pos);
    return known(handle) ? gState.FPlayedSeconds : -1.0f;
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    std::lock_guard<std::mutex> guard(gLock);
    // Failure is the all-ones QWORD, since 0 is a valid position.
    return known(handle) ? gState.FChannelPosition : QWORD(-1);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FGetDataCalls;
    gState.FLastGetDataLength = length;
    // Only a 512-point FFT request is served. The count and the length are stored before this
    // check, so refused requests can be seen too.
    if (!known(handle) || length != BASS_DATA_FFT512 || buffer == nullptr)
        return BASS_ERROR_DWORD;
    std::memcpy(buffer, gState.FSpectrum, sizeof gState.FSpectrum);
    // The result is a size in bytes, not a number of floats.
    return sizeof gState.FSpectrum;
}

BOOL BASS_SetVolume(DWORD volume) {
    std::lock_guard<std::mutex> guard(gLock);
    // Out-of-range values are logged as well: 150 returns 0 yet appears in volumesSent().
    gState.FVolumes.push_back(volume);
    return volume <= 100 ? 1 : 0;
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!known(handle) || tags != BASS_TAG_META || !gState.FMeta)
        return nullptr;
    // The caller gets a pointer that outlives the lock, so it points into this separate copy; a
    // later setMeta() leaves it intact, and the next successful call here replaces it.
    gState.FMetaHandedOut = *gState.FMeta;
    return gState.FMetaHandedOut.c_str();
}

DWORD EngineGetOutputVolume() {
    std::lock_guard<std::mutex> guard(gLock);
    if (gState.FOutputVolume)
        return *gState.FOutputVolume;
    return gState.FVolumes.empty() ? BASS_ERROR_DWORD : gState.FVolumes.back();
}

BOOL EngineSetGain(float gain, DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FGains.push_back({gain, milliseconds});
    return 1;
}

BOOL EngineResumed() {
    std::lock_guard<std::mutex> guard(gLock);
    ++gState.FResumes;
    return 1;
}

BOOL EngineNetworkChanged(BOOL up) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FNetworkStates.push_back(up != 0);
    return 1;
}

BOOL EngineSetReconnectLimit(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(gLock);
    gState.FReconnectLimits.push_back(milliseconds);
    return 1;
}
