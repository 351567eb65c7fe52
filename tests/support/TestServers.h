// The real servers the engine tests talk to: Icecast on a free loopback port with one
// ffmpeg-fed mount per format (unless the program needs only the other one), and the
// fault server for what Icecast will not do.
//
// Started once per ctest run and shared by the engine-level suites (test_servers start,
// see tests/support/CMakeLists.txt; KESTROVA_TEST_SERVERS names their folder), or, for a
// test program run by itself, started by the program as its children and ended by PID at
// its end (and by the closing of their stdin pipe should the program die first). Each
// test that stops a mount's source has a mount of its own; the test that kills Icecast
// itself starts an Icecast of its own (TOwnIcecast).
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
    // A clock tone instead (its base in Hz): the audio tells the source's second (see
    // checkClock).
    int clockHz = 0;
    // Seconds of silence Icecast sends each new connection before the stream (an intro).
    int introSeconds = 0;
};

// Frequency of a bin's centre: bin * 44100 / 512 Hz.
double binHz(int bin);

// A child process running one of the fixture scripts.
struct TFixtureChild {
    pid_t pid = -1;
    int stdinFd = -1; // our end of its stdin pipe; -1 when it runs on by itself
};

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
    // This program's own folder (capture files and the like).
    std::string workDir() const { return FDir; }
    // Runs the fixture's stop-source/start-source command on one of kSourceMounts; true
    // when it succeeded.
    bool sourceControl(const std::string& verb, const std::string& mount) const;

    // A request the fault server took: when it arrived and when its answer ended, in
    // seconds of the steady clock (end < 0 while it is still being answered).
    struct TFaultRequest {
        double begin = 0;
        double end = -1;
    };
    // The requests for `url` (a fault server address, with its query), oldest first; with
    // `under`, for every address that starts with it.
    std::vector<TFaultRequest> faultRequests(const std::string& url, bool under = false) const;
    // A query key no other request of any program sharing the fault server has used
    // ("k=PID-N"), for the addresses it serves only once per key.
    static std::string uniqueKey();

    // One mount per format.
    static const TMount kMounts[];
    static const int kMountCount;
    // Mounts whose source a test stops and starts again, one per such test.
    static const TMount kSourceMounts[];
    // Clock-tone mounts, one per format that joins a new connection seamlessly.
    static const TMount kClockMounts[];
    static const int kClockMountCount;
    // The MP3 clock tone behind an intro of three seconds.
    static const TMount kIntroMount;
    int icecastPort() const { return FIcecastPort; }
    // Seconds since every mount's source began to play (what a mount's catch-up burst
    // can hold grows with it, up to its size).
    double icecastUpSeconds() const;

    // test_servers start/stop: the servers in `dir`, left running for the programs that
    // find them through KESTROVA_TEST_SERVERS; stopped by the PIDs recorded there.
    static bool startShared(const std::string& dir);
    static bool stopShared(const std::string& dir);

private:
    bool start(const std::string& dir, bool shared);
    bool readPorts(const std::string& dir);

    const TScope FScope;
    std::string FDir;     // this program's own
    std::string FServers; // where the servers keep their files (FDir, or the shared one)
    bool FShared = false;
    TFixtureChild FIcecast;
    TFixtureChild FFault;
    int FIcecastPort = 0;
    int FFaultPort = 0;
    int FFaultTlsPort = 0;
};

// The fault proxy (tests/fixtures/weather_proxy.py) in front of a loopback server, with
// its weather options ("--cut-after", "5", ...); ended with the object.
class TWeatherProxy {
public:
    TWeatherProxy(int upstreamPort, const std::vector<std::string>& weather);
    ~TWeatherProxy();
    TWeatherProxy(const TWeatherProxy&) = delete;
    TWeatherProxy& operator=(const TWeatherProxy&) = delete;

    bool ready() const { return FPort > 0; }
    int port() const { return FPort; }
    // The same path and query through the proxy.
    std::string url(const std::string& path) const;
    // Connections it accepted so far.
    int connections() const;
    // Sends `sig` to the proxy's process (SIGSTOP: a server that hangs; SIGCONT).
    bool signal(int sig) const;

private:
    std::string FDir;
    TFixtureChild FChild;
    int FPort = 0;
};

// An Icecast of one test's own, for a test that kills the server and starts it again:
// the shared one stays up for the suites beside it.
class TOwnIcecast {
public:
    // `options`: more of the fixture's own ("--title-every", "20").
    explicit TOwnIcecast(const std::vector<TMount>& mounts,
                         const std::vector<std::string>& options = {});
    ~TOwnIcecast();
    TOwnIcecast(const TOwnIcecast&) = delete;
    TOwnIcecast& operator=(const TOwnIcecast&) = delete;

    bool ready() const { return FPort > 0; }
    int port() const { return FPort; }
    std::string mountUrl(const std::string& name) const;
    // Runs its stop-server (Icecast killed, with its sources) or start-server (the same
    // port and mounts again, back once every mount plays); true when it succeeded.
    bool serverControl(const std::string& verb) const;

private:
    std::string FDir;
    TFixtureChild FChild;
    int FPort = 0;
};

} // namespace kestrova::enginetest
