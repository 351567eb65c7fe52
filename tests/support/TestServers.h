// The real servers the engine tests talk to, started once for the whole test program:
// Icecast on a free loopback port with one ffmpeg-fed mount per format (unless the
// program needs only the other one), and the fault server for what Icecast will not do.
// Both are child processes, ended by PID at the end (and by the closing of their stdin
// pipe should this program die first).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::enginetest {

struct TMount {
    const char* name;   // "/sine.mp3"
    const char* format; // the fixture's format name
    int bin;            // the tone sits on this bin of a 512-point FFT at 44.1 kHz
};

// Frequency of a bin's centre: bin * 44100 / 512 Hz.
double binHz(int bin);

class TTestServers : public ::testing::Environment {
public:
    enum class TScope : std::uint8_t { tsAll, tsFaultServerOnly };
    explicit TTestServers(TScope scope = TScope::tsAll) : FScope(scope) {}

    void SetUp() override;
    void TearDown() override;

    static const TTestServers& get();
    std::string mountUrl(const std::string& name) const;    // icecast mount
    std::string faultUrl(const std::string& path) const;    // http fault server
    std::string faultTlsUrl(const std::string& path) const; // its https port
    int faultPort() const { return FFaultPort; }
    int faultBin() const { return 12; }
    std::string workDir() const { return FDir; }
    // Runs the fixture's stop-source/start-source command; true when it succeeded.
    bool sourceControl(const std::string& verb, const std::string& mount) const;
    // Runs its stop-server (Icecast killed, with its sources) or start-server (the same
    // port and mounts again, back once every mount plays); true when it succeeded.
    bool serverControl(const std::string& verb) const;

    // A request the fault server took: when it arrived and when its answer ended, in
    // seconds of the steady clock (end < 0 while it is still being answered).
    struct TFaultRequest {
        double begin = 0;
        double end = -1;
    };
    // The requests for `url` (a fault server address, with its query), oldest first; with
    // `under`, for every address that starts with it.
    std::vector<TFaultRequest> faultRequests(const std::string& url, bool under = false) const;

    // One mount per format, then /stop.mp3 for the source-control test.
    static const TMount kMounts[];
    static const int kMountCount;

private:
    struct TChild {
        pid_t pid = -1;
        int stdinFd = -1; // our end of its stdin pipe
    };
    static TChild spawn(const std::string& script, const std::vector<std::string>& args,
                        const std::string& log);
    static void stop(TChild& child);

    const TScope FScope;
    std::string FDir;
    TChild FIcecast;
    TChild FFault;
    int FIcecastPort = 0;
    int FFaultPort = 0;
    int FFaultTlsPort = 0;
};

} // namespace kestrova::enginetest
