/*
 * Defines the shared player state, which starts idle with no stream and no connect pending.
 */
#include "playback/PlayerState.h"

#include "BuildSettings.h"

TPlayerState PlayerState = TPlayerState::psIdle;
std::string StreamUrl = DefaultStreamUrl();
std::atomic<HSTREAM> StreamHandle{0};
std::atomic<bool> ConnectPending{false};

std::string DefaultStreamUrl() {
    return std::string("http://") + settings::StationHost + ":8000";
}
