#pragma once
// The state the window's handlers share, kept in plain globals beside the code that owns
// each (playback/, visual/), grouped here by how long it lives:
//
// For the whole run: StreamUrl (the address the next connect opens), VolumeLevel (the
// gauge, never saved), the display colours BackColor, BarColor and PeakColor, the peak
// table Peaks (kept across streams), and VisualThread (the idle animation, from start-up
// until the first stream plays).
//
// For one stream: PlayerState, StreamHandle and ConnectPending (the connect and what it
// opened), and NoSignalShown (the analyser's "No signal" frame for the stream that ended).
//
// Each group has its reset, to the values a run starts with; ResetSharedState resets
// both, as before a new window (tests build many windows in one process).
//
// UI thread only, with no connect under way (the worker writes StreamHandle).

// The display colours the window fixes at start-up.
void FixDisplayColours();

// StreamUrl, VolumeLevel, the colours and the peaks as at the start; a running idle
// animation is stopped first (its image must still be there).
void ResetRunState();
// PlayerState idle, no stream, no connect pending, no "No signal" frame shown.
void ResetStreamState();
void ResetSharedState();
