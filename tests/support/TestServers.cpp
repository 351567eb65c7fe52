#include "tests/support/TestServers.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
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

} // namespace

// Tones on bin centres keep a Hann-windowed FFT's energy in three bins.
const TMount TTestServers::kMounts[] = {
    {"/sine.mp3", "mp3", 5},       {"/vbr.mp3", "mp3vbr", 7},   {"/sine.aac", "aac", 9},
    {"/sine-he.aac", "heaac", 10}, {"/sine.ogg", "vorbis", 11}, {"/sine.opus", "opus", 13},
    {"/sine.flac", "flac", 15},    {"/stop.mp3", "mp3", 17},
};
const int TTestServers::kMountCount = sizeof(kMounts) / sizeof(kMounts[0]);

double binHz(int bin) {
    return bin * 44100.0 / 512.0;
}

const TTestServers& TTestServers::get() {
    return *gServers;
}

TTestServers::TChild TTestServers::spawn(const std::string& script,
                                         const std::vector<std::string>& args,
                                         const std::string& log) {
    TChild child;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all{kPython, script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&child.pid, kPython, &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    child.stdinFd = fds[1];
    return child;
}

void TTestServers::stop(TChild& child) {
    if (child.stdinFd >= 0) {
        close(child.stdinFd);
        child.stdinFd = -1;
    }
    if (child.pid <= 0) {
        return;
    }
    kill(child.pid, SIGTERM);
    // The fixture stops its own children (by PID) before it exits.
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

void TTestServers::SetUp() {
    gServers = this;
    char pattern[] = "/tmp/kestrova-engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    // Icecast drops root for nobody, who must still reach its log folder in here.
    chmod(FDir.c_str(), 0755);
    const std::string fixtures = fixturesDir();
    const bool icecast = FScope == TScope::tsAll;
    if (icecast) {
        std::vector<std::string> args{"run", "--dir", FDir + "/icecast", "--title-every", "5"};
        for (const TMount& m : kMounts) {
            std::ostringstream mountArg;
            mountArg << m.name << ':' << m.format << ':' << binHz(m.bin);
            args.insert(args.end(), {"--mount", mountArg.str()});
        }
        FIcecast = spawn(fixtures + "/icecast_fixture.py", args, FDir + "/icecast.log");
        ASSERT_GT(FIcecast.pid, 0);
    }
    FFault =
        spawn(fixtures + "/fault_server.py",
              {"--dir", FDir + "/fault", "--hz", std::to_string(binHz(12))}, FDir + "/fault.log");
    ASSERT_GT(FFault.pid, 0);
    if (icecast) {
        ASSERT_TRUE(
            waitForFile(FDir + "/icecast/ready.json", FIcecast.pid, std::chrono::seconds(90)))
            << readFile(FDir + "/icecast.log");
        FIcecastPort = jsonInt(readFile(FDir + "/icecast/ready.json"), "port");
        ASSERT_GT(FIcecastPort, 0);
    }
    ASSERT_TRUE(waitForFile(FDir + "/fault/fault.json", FFault.pid, std::chrono::seconds(60)))
        << readFile(FDir + "/fault.log");
    const std::string fault = readFile(FDir + "/fault/fault.json");
    FFaultPort = jsonInt(fault, "port");
    FFaultTlsPort = jsonInt(fault, "tls_port");
    ASSERT_GT(FFaultPort, 0);
}

void TTestServers::TearDown() {
    stop(FIcecast);
    stop(FFault);
    if (!FDir.empty() && std::getenv("KESTROVA_KEEP_TEST_DIR") == nullptr) {
        std::system(("rm -rf '" + FDir + "'").c_str());
    }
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
    const std::string cmd = std::string(kPython) + " " + fixturesDir() + "/icecast_fixture.py " +
                            verb + " --dir " + FDir + "/icecast --mount " + mount;
    return std::system(cmd.c_str()) == 0;
}

bool TTestServers::serverControl(const std::string& verb) const {
    const std::string cmd = std::string(kPython) + " " + fixturesDir() + "/icecast_fixture.py " +
                            verb + " --dir " + FDir + "/icecast";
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
    std::ifstream in(FDir + "/fault/requests.log");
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

} // namespace kestrova::enginetest
