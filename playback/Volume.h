#pragma once
// The six-step volume: left presses raise it, right presses lower it.

#include <cstdint>

enum class TVolumeButton : std::uint8_t { vbLeft, vbRight, vbMiddle };

// 0..5, starts at 5 every run (never saved). UI thread only.
extern std::uint8_t VolumeLevel;

// Width in pixels of the lit part of the gauge for the current level.
int VolumeMaskWidth();

// One press on the gauge: the level moves within 0..5, and the engine's volume is set
// to level × 20 on every press, also when the level did not change.
void VolumePress(TVolumeButton button);

// Follows a change of the volume made outside the player (a desktop mixer's slider for
// the player's stream): the gauge shows the nearest level, the engine keeps the mixer's
// volume as it is, and the next press sets its level's volume again. True when the level
// changed.
bool VolumeFollowOutput();

// The level nearest to `fraction` of full volume (clamped to 0..1, halves up), then what a
// press does: the level is set and the engine's volume set to level × 20, also when the
// level did not change. A NaN changes nothing.
void VolumeSetFraction(double fraction);
