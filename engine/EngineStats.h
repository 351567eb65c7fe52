// Figures of the engine for tests, the benchmark and diagnostics; not part of the
// player's interface. Frame counts are of the 44100 Hz stereo output.
#pragma once

#include "engine/TimeLimits.h"

#include <cstdint>
#include <string>

namespace kestrova::engine {

struct TEngineStats {
    std::uint64_t deviceFrames = 0;         // frames the device has taken since BASS_Init
    std::uint64_t starvedPeriods = 0;       // device periods in which a playing stream ran dry
    std::uint64_t lateWakes = 0;            // times the no-sound device's thread came too late
    std::uint64_t worstWakeDelayFrames = 0; // its longest delay past a due time
    std::size_t latencyFrames = 0;          // device buffer between render and ear
    int streams = 0;                        // streams in the handle table
    int releasing = 0;                      // released, their reader not yet joined
    int leftBehind = 0;      // readers stuck in a call (a name lookup), no longer waited for
    bool deviceOpen = false; // false while the unused device rests
};

struct TStreamStats {
    std::uint64_t streamBytes = 0;    // stream data (without metadata) decoded
    std::uint64_t playedFrames = 0;   // frames the device took from the stream
    std::uint64_t bufferedFrames = 0; // frames decoded and waiting
    std::uint64_t starvedPeriods = 0;
    std::uint64_t decodeErrors = 0;  // packets skipped by the decoder
    bool ended = false;              // the reader has stopped (end, error or time-out)
    bool endedOnPurpose = false;     // ended by the engine: a refused format, abuse, no memory
    bool reconnecting = false;       // its connection was lost and it is connecting again
    std::uint64_t reconnects = 0;    // connections lost and made again while it played
    std::uint64_t seamlessJoins = 0; // of them, joined where the old one left off
    std::uint64_t freshJoins = 0;    // of them, joined with a fresh decoder and a fade
    std::uint64_t staleDrops = 0;    // buffers dropped as stale (a suspend, a stopped process)
    std::string title;               // latest station title, UTF-8
    bool paused = false;
    std::int64_t behindUs = 0;   // behind the station's live audio (EngineBehindLive)
    std::int64_t memoryUs = 0;   // play time the station's memory holds
    std::size_t memoryBytes = 0; // bytes it holds
    std::int64_t unplayedUs = 0; // of it, read but not yet decoded
};

// False when the engine is not initialised.
bool engineStats(TEngineStats& out);
// The time limits of streams opened from now on (TTimeLimits{} unless set); tests shorten
// them. They stay over BASS_Free and BASS_Init.
void setTimeLimits(const TTimeLimits& limits);
TTimeLimits timeLimits();
// False when the handle is not a live stream.
bool streamStats(std::uint32_t handle, TStreamStats& out);

} // namespace kestrova::engine
