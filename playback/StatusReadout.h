#pragma once
// The status readout: a scrolling banner while idle, arrows while connecting, the
// play time while playing, "n/a" kept after a failed connect.

#include "playback/PlayerState.h"

#include <optional>
#include <string>

// 60 characters: "    <<<<  Kestrova Player       <<<<  " + the home-page host, blank-padded.
const std::string& BannerText();

// The play time of StreamHandle as "mm:ss"; "00:00" without an active stream. It
// tells the time actually played, rounded to whole seconds (halves to even), and
// wraps after 59:59.
std::string ElapsedText();

// One event of the status timer. tag is the timer's Tag (the banner position, 0..59),
// current the label's text. Returns the label's new text, or nothing to leave it.
std::optional<std::string> StatusStep(TPlayerState state, int& tag, const std::string& current);
