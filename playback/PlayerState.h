#pragma once
// The player's shared state: what the readout shows, the address the next connect
// opens, and the hand-over between the connect worker and the UI thread.

#include "engine/AudioEngine.h"

#include <atomic>
#include <cstdint>
#include <string>

enum class TPlayerState : std::uint8_t {
    psConnecting = 0,
    psPlaying = 1,
    psIdle = 2,
    psFailed = 3
};

// UI thread only.
extern TPlayerState PlayerState;
// UI thread only; the worker opens its own copy. Starts as DefaultStreamUrl().
extern std::string StreamUrl;
// The result of the last connect that ran to its end (0: failed or none yet). Written
// by the worker before it clears ConnectPending; read on the UI thread once the flag
// is clear. It may name a stream the engine has already released.
extern std::atomic<HSTREAM> StreamHandle;
// A worker is running: set by the UI thread before the start, cleared (release) by
// the worker after it stored StreamHandle.
extern std::atomic<bool> ConnectPending;

// "http://" + the built-in station host + ":8000".
std::string DefaultStreamUrl();
