// The audio engine operations the player calls. Declarations only: the engine library
// (kestrova_engine) defines them, and tests of other folders may link a fake instead.
//
// Units: sample-data byte counts are of the engine's decoded output, 44100 Hz stereo
// 32-bit float, so 8 bytes make one frame and 352800 bytes one second.
// Handles are 32-bit, 0 means none; a handle the engine has released (by itself, by
// BASS_StreamFree or by BASS_Free) makes every operation fail without effect.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;

// BASS_Init devices.
constexpr int BASS_DEVICE_DEFAULT = -1; // the system's default output
constexpr int BASS_DEVICE_NOSOUND = 0;  // no output; streams still play in real time

// BASS_StreamCreateURL flags.
constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000; // release the stream once it has ended
constexpr DWORD BASS_STREAM_META = 0x400000;    // ask the server for in-stream titles

// BASS_ChannelIsActive results.
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2; // playing, but briefly out of data
constexpr DWORD BASS_ACTIVE_PAUSED = 3;  // EnginePause: silent, its station still read

// BASS_StreamGetFilePosition modes.
constexpr DWORD BASS_FILEPOS_CURRENT = 0; // stream bytes (without metadata) decoded so far

// BASS_ChannelGetData lengths.
constexpr DWORD BASS_DATA_FFT512 = 0x80000000; // 256 magnitudes; the buffer takes 512 floats
constexpr DWORD BASS_DATA_FFT512_FLOATS = 512;

// BASS_ChannelGetTags kinds.
constexpr DWORD BASS_TAG_META = 5; // the station title heard now: "StreamTitle='...';"

// Failure result of the DWORD operations.
constexpr DWORD BASS_ERROR_DWORD = 0xFFFFFFFF;

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win);
BOOL BASS_Start();
BOOL BASS_Free();
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* user);
// A paused stream (EnginePause) goes on exactly where the listener paused.
BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags);
BOOL BASS_StreamFree(HSTREAM handle);
DWORD BASS_ChannelIsActive(DWORD handle);
DWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelGetPosition(DWORD handle);
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
BOOL BASS_SetVolume(DWORD volume);
// BASS_TAG_META: the title of the audio being heard now (not the one just received), UTF-8,
// as "StreamTitle='<title>';" with the title as it came, quotes included ("" when the
// station cleared it). Null for a handle that is not a live stream, another kind, or
// while no title has been heard yet. The text stays valid until the calling thread's next
// BASS_ChannelGetTags.
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags);

// How long a playing stream opened from now on keeps connecting again once its connection
// was lost and its buffered audio ran out, in milliseconds; 60000 until set. Then the
// stream ends as one the server closed. Always succeeds.
BOOL EngineSetReconnectLimit(DWORD milliseconds);

// The master volume (0..100) as the output applies it now. Where a sound server applies
// it, a desktop mixer may have changed it: that setting is kept (it becomes the volume)
// until the next BASS_SetVolume. BASS_ERROR_DWORD while the engine is not initialised.
DWORD EngineGetOutputVolume();

// Moves the engine's own gain over every stream, 0..1 (values outside are clamped; 1 after
// BASS_Init), to `gain` over `milliseconds` of played audio (at least one device period,
// so that no step clicks), falling or rising with the square of the time left: what a
// fade such as the sleep timer's moves. The volume, and the volume a sound server
// applies, stay as they are. FALSE while the engine is not initialised.
BOOL EngineSetGain(float gain, DWORD milliseconds);

// The machine woke from a suspend (the session's sleep signal, PrepareForSleep(false)):
// every playing stream drops the audio it buffered before the sleep, the output drops what
// it queued, and each connects to its station again at once, so the station is heard live
// instead of from where it stood when the lid closed. The engine also notices a suspend
// (or a stopped and continued process) by itself, from the time that passed against the
// audio played; this call only makes it sooner. FALSE while the engine is not initialised.
BOOL EngineResumed();

// Every stream keeps a memory of its station: the packets it sent, as they came, for the
// last `seconds` and in at most `bytes` (the oldest go first). For streams opened from
// now on; 1800 s and 32 MiB until set. FALSE for a limit of 0.
BOOL EngineSetMemory(DWORD seconds, DWORD bytes);
// Pauses a playing stream at once: the output drops what it queued (as at a stop), and
// the listener's place is kept while the stream goes on reading its station into its
// memory. BASS_StreamPlay goes on from there: what was not heard when it paused comes
// first, and nothing repeats, is missing or fades. A pause longer than the memory goes on
// from its oldest packet. FALSE for a handle that is not playing or already paused.
BOOL EnginePause(HSTREAM handle);
// How far the stream plays behind its station's live audio (its pauses so far, the one
// going on included), in milliseconds; 0 when live. BASS_ERROR_DWORD for a handle that
// is not a live stream.
DWORD EngineBehindLive(HSTREAM handle);

// Winds the listener's place in the station's memory back (`milliseconds` < 0) or
// forward, never past live, or (EngineBackToLive) to live: the newest of it, as a fresh
// join hears it. What was buffered goes with a fade and the audio at the new place fades
// in; the titles heard follow. Paused, the stream stays paused at the new place. FALSE
// for a handle that is not a live stream.
BOOL EngineSeek(HSTREAM handle, int milliseconds);
// TRUE when the stream's last pause outlasted its memory, so that it went on from the oldest
// audio the memory kept, until EngineSeek, EngineBackToLive or the next pause.
BOOL EnginePauseOverran(HSTREAM handle);
BOOL EngineBackToLive(HSTREAM handle);
// How much of the station's memory the listener can wind back over, in milliseconds
// (what was read in its present decoder's format, across fresh joins of the same format);
// BASS_ERROR_DWORD for a handle that is not live.
DWORD EngineSeekable(HSTREAM handle);

// Saves the title being heard, from its first packet (taken from the station's memory) to
// its end (the next title, read as it comes), into `folder` as Record does: the same
// names, formats and tags, no re-encoding, one file. FALSE while no title is heard, when
// the memory no longer holds its start, for an empty folder or a handle that is not live
// (EngineCanSaveSong tells beforehand). A title that goes on across a fresh join is saved
// from its start all the same, without what the join missed. A stream that ends or
// changes format first ends the file there.
BOOL EngineSaveSong(HSTREAM handle, const char* folder);
BOOL EngineCanSaveSong(HSTREAM handle);
// ENGINE_RECORD_ON while a song is being written, ENGINE_RECORD_FAILED once, with
// EngineSaveFailure's text, when a fault stopped one, else ENGINE_RECORD_OFF.
DWORD EngineSaveState();
// What stopped the last song saved, as EngineRecordFailure; valid until the calling
// thread's next call.
const char* EngineSaveFailure();
// What the desktop says of the network (NetworkManager's state: up from CONNECTED_LOCAL on,
// since a station may be on the local network). When it comes back after it was said to be
// down, every stream waiting to connect again tries at once, and an attempt that has had
// no answer yet starts afresh. While it is said to be down, a stream's reconnect limit
// (EngineSetReconnectLimit) does not run, for up to 30 minutes. Until it is first told,
// the network counts as there. Kept for every stream, also before BASS_Init and over
// BASS_Free. Always succeeds.
BOOL EngineNetworkChanged(BOOL up);

// Recording what the station sends, as it is (no re-encoding), one file per title from the
// moment that title begins, into `folder` (UTF-8; made if missing), named
// "YYYY-MM-DD HH-MM-SS Artist - Title.ext" (the part before the first title after the
// station's host; a name that exists gets a counter, nothing is overwritten). Every stream
// playing now and every one opened later records until EngineRecordStop; a stream's end or
// release finishes its file. Writing happens on a thread of its own and never holds up
// the audio. FALSE for an empty folder or while the engine is not initialised.
BOOL EngineRecordStart(const char* folder);
// Ends the recording: the files are finished off the calling thread. Clears a failure.
BOOL EngineRecordStop();

// EngineRecordState results.
constexpr DWORD ENGINE_RECORD_OFF = 0;
constexpr DWORD ENGINE_RECORD_ON = 1;
constexpr DWORD ENGINE_RECORD_FAILED = 2; // a fault stopped it; the stream plays on
DWORD EngineRecordState();
// What stopped the recording, for the user (UTF-8), "" when nothing did. The text stays
// valid until the calling thread's next EngineRecordFailure.
const char* EngineRecordFailure();
