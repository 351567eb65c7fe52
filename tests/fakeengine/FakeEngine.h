#pragma once
// A stand-in for the audio engine in unit tests: defines every operation of
// engine/AudioEngine.h over a small, scriptable state and records what the caller
// did. Link kestrova_fakeengine instead of kestrova_engine.
//
// Behaviour: BASS_StreamCreateURL gives the scripted handle (1 by default) and
// records the address; a handle other than 0 is known until BASS_StreamFree or
// BASS_Free releases it, after which every operation on it fails and
// BASS_ChannelIsActive gives 0. Known handles report the scripted activity, spectrum,
// file position, seconds and position. The state is guarded by one mutex, so a
// connect worker may call in from its own thread.

#include "engine/AudioEngine.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// Back to the start state: nothing recorded, handle 1 next, inactive, silent
// spectrum, position 0, init succeeds.
void reset();

// --- scripted results
void setInitResult(BOOL result);
// The handle the next BASS_StreamCreateURL gives (0: the open fails).
void setCreateResult(HSTREAM handle);
// While set, BASS_StreamCreateURL calls this (outside the fake's lock) and gives its
// result instead, e.g. to block like a slow server.
void setCreateHook(std::function<HSTREAM(const char* url)> hook);
void setActive(bool active);
// The first n magnitudes of the spectrum (n <= 512); the rest read 0.
void setSpectrum(const float* values, int n);
void setFilePosition(DWORD bytes);
// What BASS_ChannelBytes2Seconds gives for any position.
void setPlayedSeconds(float seconds);
void setChannelPosition(QWORD bytes);
// What BASS_ChannelGetTags(BASS_TAG_META) gives for a known handle: the heard title's
// "StreamTitle='...';" text, or nullopt for none (null).
void setMeta(std::optional<std::string> meta);
// What EngineGetOutputVolume gives, as a desktop mixer left it; nullopt: the last volume
// sent (BASS_ERROR_DWORD before any), as an engine whose volume nobody else moved.
void setOutputVolume(std::optional<DWORD> volume);
// What EngineBehindLive gives for a known handle, in milliseconds.
void setBehindLive(DWORD milliseconds);
// What EngineSeekable gives for a known handle, in milliseconds.
void setSeekable(DWORD milliseconds);
// What EnginePauseOverran says for a known handle.
void setPauseOverran(bool overran);

// --- records
std::vector<std::string> urlsOpened();
std::vector<HSTREAM> streamsPlayed();
std::vector<HSTREAM> streamsFreed();
std::vector<DWORD> volumesSent();
std::vector<QWORD> bytesConverted(); // positions passed to BASS_ChannelBytes2Seconds
// EngineRecordStart's folders in order, "" for each EngineRecordStop.
std::vector<std::string> recordFoldersSent();
// The recording stops with `message` (EngineRecordState: failed), as a full disk does.
void failRecording(const std::string& message);
int resumesSent(); // EngineResumed calls
// EnginePause's handles; a paused handle reads BASS_ACTIVE_PAUSED until BASS_StreamPlay.
std::vector<HSTREAM> streamsPaused();
// EngineSetMemory's seconds and bytes, in order.
std::vector<std::pair<DWORD, DWORD>> memoryLimitsSent();
// Whether EngineCanSaveSong says yes for a known handle, and EngineSaveState's answer
// (ENGINE_RECORD_FAILED once, with `failure`, then OFF).
void setSongSavable(bool savable);
void setSaveState(DWORD state, const std::string& failure = {});
// EngineSaveSong's folders in order.
std::vector<std::string> songFoldersSent();
// EngineSeek's milliseconds in order; EngineBackToLive's as INT_MAX.
std::vector<int> seeksSent();
std::vector<bool> networkStatesSent();            // EngineNetworkChanged's, in order
std::vector<DWORD> reconnectLimitsSent();         // milliseconds, by EngineSetReconnectLimit
std::vector<std::pair<float, DWORD>> gainsSent(); // by EngineSetGain: gain, milliseconds
int initCalls();
int startCalls();
int freeCalls();
int isActiveCalls();
int getDataCalls();
DWORD lastGetDataLength();

} // namespace fake
