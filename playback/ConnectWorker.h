#pragma once
// The connect worker: opens one stream off the UI thread.
//
// Its thread belongs to a TConnectWorker, which the UI thread joins once it has seen
// ConnectPending clear: the worker has then stored its result, and only its wake-up
// call and its return are left, so the join waits a few instructions and no thread
// outlives the window that started it.

#include <string>
#include <thread>

class TConnectWorker {
public:
    TConnectWorker() = default;
    TConnectWorker(const TConnectWorker&) = delete;
    TConnectWorker& operator=(const TConnectWorker&) = delete;
    // Joins a worker still owned. Every connect waits for ConnectPending before it
    // returns, and so does the close, so that join is as short as join()'s; should a
    // worker still be opening, it waits until the open returns.
    ~TConnectWorker() { join(); }

    // UI thread only. Starts ConnectWorker on a new thread with its own copy of url;
    // the caller has set ConnectPending. An earlier worker whose result has been taken
    // but which has not been joined yet (a connect started while the earlier one's
    // handler still waited) is joined first. False when no thread could be started:
    // nothing then runs.
    bool start(const std::string& url);

    // UI thread only, once ConnectPending reads clear. Nothing when no worker is owned.
    void join();

private:
    std::thread FThread; // UI thread only
};

// The worker's routine: one open, its result stored in StreamHandle, then ConnectPending
// cleared and the UI thread woken.
void ConnectWorker(std::string url);
