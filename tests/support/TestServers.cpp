#include "tests/support/TestServers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova::enginetest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
const TTestServers* gServers = nullptr;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first `"key": number` of the scripts' small, flat JSON files.
int jsonInt(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return 0;
    }
    return std::atoi(json.c_str() + at + key.size() + 3);
}

// Waits for `path` to appear (the scripts write it atomically once ready), as long as
// the child that writes it lives.
bool waitForFile(const std::string& path, pid_t writer, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (access(path.c_str(), R_OK) == 0) {
            return true;
        }
        if (kill(writer, 0) != 0 || waitpid(writer, nullptr, WNOHANG) == writer) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The fixture scripts: a copy named by KESTROVA_FIXTURES_DIR when set (the test runner
// copies them where the unprivileged test user can read them), else the source tree's.
std::string fixturesDir() {
    const char* copy = std::getenv("KESTROVA_FIXTURES_DIR");
    return copy != nullptr && *copy != '\0' ? copy : KESTROVA_FIXTURES_DIR;
}

// A set-up failure: it fails the running test program and is said on stderr, also in
// test_servers, where no test runs.
void setupFailed(const std::string& what) {
    std::fprintf(stderr, "test servers: %s\n", what.c_str());
    ADD_FAILURE() << what;
}

std::string mountArg(const TMount& m) {
    std::ostringstream arg;
    arg << m.name << ':' << m.format << ':';
    if (m.clockHz > 0) {
        arg << "clock" << m.clockHz;
    } else {
        arg << binHz(m.bin);
    }
    return arg.str();
}

// Starts `script` with /usr/bin/python3, its output in `log`. Its stdin is a pipe whose
// closing ends it; a shared server instead runs in a session of its own with its stdin
// on /dev/null, to be ended by its PID.
TFixtureChild spawnFixture(const std::string& script, const std::vector<std::string>& args,
                           const std::string& log, bool shared) {
    TFixtureChild child;
    int fds[2] = {-1, -1};
    if (!shared && pipe2(fds, O_CLOEXEC) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (shared) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (shared) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    }
    std::vector<std::string> all{kPython, script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&child.pid, kPython, &actions, &attr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!shared) {
        close(fds[0]);
        child.stdinFd = fds[1];
    }
    return child;
}

// Ends a child: its stdin closes and it gets SIGTERM (the fixtures stop their own
// children by PID before they exit), SIGKILL after 15 s.
void stopFixture(TFixtureChild& child) {
    if (child.stdinFd >= 0) {
        close(child.stdinFd);
        child.stdinFd = -1;
    }
    if (child.pid <= 0) {
        return;
    }
    kill(child.pid, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

// Ends a shared server, not our child, by the PID its own file in `dir` recorded: SIGTERM,
// SIGKILL after 15 s. Only while that PID still runs a fixture of `dir` (its command line
// names the folder): after a crash the PID may belong to another program by now.
void stopByPid(pid_t pid, const std::string& dir) {
    auto ours = [&] {
        const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.find(dir + "/") != std::string::npos;
    };
    if (pid <= 0 || !ours() || kill(pid, SIGTERM) != 0) {
        return;
    }
    for (int i = 0; i < 150; ++i) {
        if (kill(pid, 0) != 0 || !ours()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
}

std::string icecastScript(const std::string& servers) {
    return servers + "/fixtures/icecast_fixture.py";
}

// Copies the fixture scripts into the servers' folder: they outlive the folder they were
// staged in, and restarts and source control run them again from there.
bool copyFixtures(const std::string& servers) {
    std::error_code error;
    std::filesystem::copy(fixturesDir(), servers + "/fixtures",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          error);
    return !error;
}

// Removes a test's folder with what is in it, unless KESTROVA_KEEP_TEST_DIR asks to keep
// it for a look afterwards.
void removeTestDir(const std::string& dir) {
    if (!dir.empty() && std::getenv("KESTROVA_KEEP_TEST_DIR") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace

// Tones on bin centres keep a Hann-windowed FFT's energy in three bins.
const TMount TTestServers::kMounts[] = {
    {"/sine.mp3", "mp3", 5},       {"/vbr.mp3", "mp3vbr", 7},   {"/sine.aac", "aac", 9},
    {"/sine-he.aac", "heaac", 10}, {"/sine.ogg", "vorbis", 11}, {"/sine.opus", "opus", 13},
    {"/sine.flac", "flac", 15},
};
const int TTestServers::kMountCount = sizeof(kMounts) / sizeof(kMounts[0]);
const TMount TTestServers::kSourceMounts[] = {{"/stop.mp3", "mp3", 17}, {"/heal.mp3", "mp3", 19}};
const TMount TTestServers::kClockMounts[] = {
    {"/clock.mp3", "mp3", 0, 600},    {"/clock.aac", "aac", 0, 600},
    {"/clock.ogg", "vorbis", 0, 600}, {"/clock.opus", "opus", 0, 600},
    {"/clock.flac", "flac", 0, 600},
};
const int TTestServers::kClockMountCount = sizeof(kClockMounts) / sizeof(kClockMounts[0]);
const TMount TTestServers::kIntroMount = {"/clock-intro.mp3", "mp3", 0, 600, 3};

double binHz(int bin) {
    return bin * 44100.0 / 512.0;
}

const TTestServers& TTestServers::get() {
    return *gServers;
}

std::string TTestServers::uniqueKey() {
    static std::atomic<int> next{0};
    return std::to_string(getpid()) + "-" + std::to_string(++next);
}

bool TTestServers::start(const std::string& dir, bool shared) {
    if (!copyFixtures(dir)) {
        setupFailed(std::string("cannot copy the fixture scripts from ") + fixturesDir() + " to " +
                    dir);
        return false;
    }
    const bool icecast = FScope == TScope::tsAll;
    if (icecast) {
        std::vector<std::string> args{"run", "--dir", dir + "/icecast", "--title-every", "5"};
        for (const TMount& m : kMounts) {
            args.insert(args.end(), {"--mount", mountArg(m)});
        }
        for (const TMount& m : kSourceMounts) {
            args.insert(args.end(), {"--mount", mountArg(m)});
        }
        for (const TMount& m : kClockMounts) {
            args.insert(args.end(), {"--mount", mountArg(m)});
        }
        args.insert(args.end(), {"--mount", mountArg(kIntroMount), "--intro",
                                 std::string(kIntroMount.name) + ":" +
                                     std::to_string(kIntroMount.introSeconds)});
        FIcecast = spawnFixture(icecastScript(dir), args, dir + "/icecast.log", shared);
        if (FIcecast.pid <= 0) {
            setupFailed(std::string("cannot start the Icecast fixture"));
            return false;
        }
    }
    FFault = spawnFixture(dir + "/fixtures/fault_server.py",
                          {"--dir", dir + "/fault", "--hz", std::to_string(binHz(faultBin()))},
                          dir + "/fault.log", shared);
    if (FFault.pid <= 0) {
        setupFailed(std::string("cannot start the fault server"));
        return false;
    }
    if (icecast &&
        !waitForFile(dir + "/icecast/ready.json", FIcecast.pid, std::chrono::seconds(90))) {
        setupFailed(std::string("Icecast did not come up:\n") + readFile(dir + "/icecast.log"));
        return false;
    }
    if (!waitForFile(dir + "/fault/fault.json", FFault.pid, std::chrono::seconds(60))) {
        setupFailed(std::string("the fault server did not come up:\n") +
                    readFile(dir + "/fault.log"));
        return false;
    }
    return readPorts(dir);
}

bool TTestServers::readPorts(const std::string& dir) {
    if (FScope == TScope::tsAll) {
        FIcecastPort = jsonInt(readFile(dir + "/icecast/ready.json"), "port");
        if (FIcecastPort <= 0) {
            setupFailed(std::string("no Icecast in ") + dir);
            return false;
        }
    }
    const std::string fault = readFile(dir + "/fault/fault.json");
    FFaultPort = jsonInt(fault, "port");
    FFaultTlsPort = jsonInt(fault, "tls_port");
    if (FFaultPort <= 0) {
        setupFailed(std::string("no fault server in ") + dir);
        return false;
    }
    return true;
}

void TTestServers::SetUp() {
    gServers = this;
    char pattern[] = "/tmp/kestrova-engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    // Icecast drops root for nobody, who must still reach its log folder in here.
    chmod(FDir.c_str(), 0755);
    const char* shared = std::getenv("KESTROVA_TEST_SERVERS");
    if (shared != nullptr && *shared != '\0') {
        FShared = true;
        FServers = shared;
        ASSERT_TRUE(readPorts(FServers)) << "KESTROVA_TEST_SERVERS names no running servers";
        return;
    }
    FServers = FDir;
    ASSERT_TRUE(start(FServers, false));
}

void TTestServers::TearDown() {
    stopFixture(FIcecast);
    stopFixture(FFault);
    removeTestDir(FDir);
}

bool TTestServers::startShared(const std::string& dir) {
    stopShared(dir); // what a run that died left behind
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (mkdir(dir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "cannot make %s\n", dir.c_str());
        return false;
    }
    chmod(dir.c_str(), 0755); // Icecast drops root for nobody, who must reach its logs
    TTestServers servers;
    const bool ok = servers.start(dir, true);
    if (!ok) {
        stopShared(dir);
    }
    return ok;
}

bool TTestServers::stopShared(const std::string& dir) {
    stopByPid(jsonInt(readFile(dir + "/icecast/ready.json"), "fixture_pid"), dir);
    stopByPid(jsonInt(readFile(dir + "/fault/fault.json"), "pid"), dir);
    removeTestDir(dir);
    return true;
}

std::string TTestServers::mountUrl(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(FIcecastPort) + name;
}

std::string TTestServers::faultUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FFaultPort) + path;
}

std::string TTestServers::faultTlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(FFaultTlsPort) + path;
}

bool TTestServers::sourceControl(const std::string& verb, const std::string& mount) const {
    const std::string cmd = std::string(kPython) + " " + icecastScript(FServers) + " " + verb +
                            " --dir " + FServers + "/icecast --mount " + mount;
    return std::system(cmd.c_str()) == 0;
}

std::vector<TTestServers::TFaultRequest> TTestServers::faultRequests(const std::string& url,
                                                                     bool under) const {
    // The address as the request line carries it: from the first '/' after "http://host".
    const auto hostAt = url.find("://");
    const auto pathAt = url.find('/', hostAt == std::string::npos ? 0 : hostAt + 3);
    const std::string address = pathAt == std::string::npos ? "/" : url.substr(pathAt);
    std::vector<TFaultRequest> found;
    std::vector<long> numbers;
    std::ifstream in(FServers + "/fault/requests.log");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long number = 0;
        std::string event;
        std::string path;
        double seconds = 0;
        if (!(words >> number >> event >> seconds >> path) ||
            (under ? path.rfind(address, 0) != 0 : path != address)) {
            continue;
        }
        if (event == "begin") {
            found.push_back({seconds, -1});
            numbers.push_back(number);
        } else {
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                if (numbers[i] == number) {
                    found[i].end = seconds;
                }
            }
        }
    }
    return found;
}

double TTestServers::icecastUpSeconds() const {
    struct stat st {};
    if (stat((FServers + "/icecast/ready.json").c_str(), &st) != 0) {
        return 0;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
           static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

TWeatherProxy::TWeatherProxy(int upstreamPort, const std::vector<std::string>& weather) {
    char pattern[] = "/tmp/kestrova-weather-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        setupFailed(std::string("no folder for the weather proxy"));
        return;
    }
    FDir = pattern;
    std::vector<std::string> args{"--upstream", "127.0.0.1:" + std::to_string(upstreamPort),
                                  "--dir", FDir};
    args.insert(args.end(), weather.begin(), weather.end());
    FChild = spawnFixture(fixturesDir() + "/weather_proxy.py", args, FDir + "/proxy.log", false);
    if (FChild.pid <= 0 ||
        !waitForFile(FDir + "/ready.json", FChild.pid, std::chrono::seconds(20))) {
        setupFailed(std::string("the weather proxy did not come up:\n") +
                    readFile(FDir + "/proxy.log"));
        return;
    }
    FPort = jsonInt(readFile(FDir + "/ready.json"), "port");
}

TWeatherProxy::~TWeatherProxy() {
    stopFixture(FChild);
    removeTestDir(FDir);
}

std::string TWeatherProxy::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

bool TWeatherProxy::signal(int sig) const {
    return FChild.pid > 0 && ::kill(FChild.pid, sig) == 0;
}

int TWeatherProxy::connections() const {
    std::istringstream log(readFile(FDir + "/connections.log"));
    int accepted = 0;
    for (std::string line; std::getline(log, line);) {
        accepted += line.find(" accepted") != std::string::npos ? 1 : 0;
    }
    return accepted;
}

TOwnIcecast::TOwnIcecast(const std::vector<TMount>& mounts,
                         const std::vector<std::string>& options) {
    char pattern[] = "/tmp/kestrova-own-icecast-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        setupFailed(std::string("no folder for an Icecast of its own"));
        return;
    }
    FDir = pattern;
    chmod(FDir.c_str(), 0755);
    if (!copyFixtures(FDir)) {
        setupFailed(std::string("cannot copy the fixture scripts to ") + FDir);
        return;
    }
    std::vector<std::string> args{"run", "--dir", FDir + "/icecast"};
    for (const TMount& m : mounts) {
        args.insert(args.end(), {"--mount", mountArg(m)});
    }
    args.insert(args.end(), options.begin(), options.end());
    FChild = spawnFixture(icecastScript(FDir), args, FDir + "/icecast.log", false);
    if (FChild.pid <= 0 ||
        !waitForFile(FDir + "/icecast/ready.json", FChild.pid, std::chrono::seconds(60))) {
        setupFailed(std::string("an Icecast of its own did not come up:\n") +
                    readFile(FDir + "/icecast.log"));
        return;
    }
    FPort = jsonInt(readFile(FDir + "/icecast/ready.json"), "port");
}

TOwnIcecast::~TOwnIcecast() {
    stopFixture(FChild);
    removeTestDir(FDir);
}

std::string TOwnIcecast::mountUrl(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + name;
}

bool TOwnIcecast::serverControl(const std::string& verb) const {
    const std::string cmd = std::string(kPython) + " " + icecastScript(FDir) + " " + verb +
                            " --dir " + FDir + "/icecast";
    return std::system(cmd.c_str()) == 0;
}

} // namespace kestrova::enginetest
