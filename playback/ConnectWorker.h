#pragma once
// The connect worker: opens one stream off the UI thread.

#include <string>

// Starts ConnectWorker on a detached thread with its own copy of url. The caller has
// set ConnectPending; the worker stores StreamHandle, then clears ConnectPending and
// wakes the UI thread. False when no thread could be started (nothing then runs).
bool StartConnectWorker(const std::string& url);

// Returns once every worker has left its routine: after the last wake-up it posts
// there is a moment in which it still runs. Called once at the program's end, after
// the UI thread has seen ConnectPending clear, so the wait is a few instructions long.
void WaitForConnectWorkers();

// The worker's routine: one open, its result stored, the flag cleared.
void ConnectWorker(std::string url);
