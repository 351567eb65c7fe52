#pragma once
// The random integers of the analyser and the idle animation: one generator, used
// by one thread at a time (the idle animation's worker while it runs, the UI thread
// afterwards; the worker's end orders the two).
//
// Tests can replace the draws with a script through setRandomSource.

#include <functional>

// Seeds the generator from the time of day.
void Randomize();

// A uniform draw from 0 to n - 1; n > 0.
int RandomInt(int n);

// Test seam: while set, RandomInt(n) returns source(n) instead of a draw. Set it
// before the thread that draws starts, clear it (with an empty function) after.
void setRandomSource(std::function<int(int n)> source);
