// A private PulseAudio sound server for one test: null sinks "a" and "b" (a the default),
// reached through its own socket (PULSE_SERVER is pointed at it while it lives), and a
// capture of a sink's monitor with parec. The server can be ended and started again on
// the same socket, or stopped with SIGSTOP and let go on with SIGCONT.
//
// An idle sink's monitor delivers its first data after about 1.5 s: start a capture well
// before what it is to hear.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kestrova::enginetest {

class TSoundServer {
public:
    // Starts the server in `dir` (made if missing) and points PULSE_SERVER at it; SDL's
    // driver variable is cleared, so that BASS_Init's default device chooses the server.
    explicit TSoundServer(std::string dir);
    ~TSoundServer(); // ends the server by its PID and restores the environment

    TSoundServer(const TSoundServer&) = delete;
    TSoundServer& operator=(const TSoundServer&) = delete;

    bool ready() const { return FPid > 0; }
    // SIGKILL and wait; start() brings it back on the same socket.
    void kill();
    bool start();
    void pause();  // SIGSTOP
    void resume(); // SIGCONT
    // Runs pactl against this server; its standard output, or nullopt-like "" with ok=false.
    bool pactl(const std::string& args, std::string* out = nullptr) const;
    std::string server() const { return "unix:" + FDir + "/native"; }

private:
    std::string FDir;
    pid_t FPid = -1;
    std::string FSavedServer;
    bool FHadServer = false;
    std::string FSavedDriver;
    bool FHadDriver = false;
};

// What reaches a sink's monitor, in 10 ms blocks (mono RMS, and the samples), each
// stamped with the moment it came.
class TSinkCapture {
public:
    TSinkCapture(const TSoundServer& server, const std::string& sink);
    ~TSinkCapture();
    TSinkCapture(const TSinkCapture&) = delete;
    TSinkCapture& operator=(const TSinkCapture&) = delete;

    using TClock = std::chrono::steady_clock;
    static constexpr std::size_t kBlockFrames = 441;

    // Mono samples that arrived in [from, to).
    std::vector<float> samples(TClock::time_point from, TClock::time_point to) const;
    // The arrival of the first block after `from` whose RMS is below (`below`) or above
    // the level; TClock::time_point::max() when none has come.
    TClock::time_point firstBlock(TClock::time_point from, bool below, double level) const;
    // The arrival of the last block after `from` whose RMS is below or above the level;
    // TClock::time_point::min() when none came.
    TClock::time_point lastBlock(TClock::time_point from, bool below, double level) const;
    // True once data flows (the sink's first data came).
    bool flowing() const;

private:
    void run(int fd);

    pid_t FPid = -1;
    std::thread FReader;
    mutable std::mutex FLock;
    std::vector<TClock::time_point> FBlockTimes;
    std::vector<float> FBlockRms;
    std::vector<float> FSamples; // mono, kBlockFrames per block
};

} // namespace kestrova::enginetest
