/*
 * Runs a PulseAudio daemon as a child process and records what a sink plays through a parec child.
 * The server object saves and changes this process's environment, then spawns the daemon, which
 * counts as up once a pactl command succeeds. The capture gives parec a pipe as its output; a
 * reader thread cuts the bytes into blocks and appends them to three parallel vectors, and the
 * queries scan these under the same lock. The server must be up before a capture is made.
 */
#include "tests/support/SoundServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::enginetest {

namespace {

// The environment with `overrides` ("NAME=value") in place of their names.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so the override "HOME=/x" replaces "HOME=/root" but leaves
        // "HOMEDIR=/y" alone.
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(overrides.begin(), overrides.end(),
                         [&](const std::string& o) { return o.rfind(name, 0) == 0; })) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// With a stdoutFd of 0 or more only stderr goes to the log; with -1 both streams do. Returns the
// PID, or -1 when nothing was started.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& log, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        // The copy made by dup2 stays open across exec, while the pipe's own descriptors, opened
        // with O_CLOEXEC, close there.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        // Comes after the open above, since it copies whatever descriptor 1 is by then.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child so that no zombie remains, then sets the PID to -1, which makes a second
// call (kill(), then the destructor) do nothing.
void endChild(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGCONT); // a stopped server takes its SIGKILL all the same; parec too
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace

TSoundServer::TSoundServer(std::string dir) : FDir(std::move(dir)) {
    mkdir(FDir.c_str(), 0700);
    // The value is copied at once, because the setenv below may invalidate the pointer from
    // getenv.
    if (const char* s = std::getenv("PULSE_SERVER")) {
        FHadServer = true;
        FSavedServer = s;
    }
    if (const char* d = std::getenv("SDL_AUDIODRIVER")) {
        FHadDriver = true;
        FSavedDriver = d;
    }
    setenv("PULSE_SERVER", server().c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    start();
}

TSoundServer::~TSoundServer() {
    endChild(FPid);
    if (FHadServer) {
        setenv("PULSE_SERVER", FSavedServer.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    if (FHadDriver) {
        setenv("SDL_AUDIODRIVER", FSavedDriver.c_str(), 1);
    }
}

// Expects no live child in FPid, as after kill(), because the PID is overwritten.
bool TSoundServer::start() {
    const std::string socket = FDir + "/native";
    unlink(socket.c_str());
    // A server whose test died before it could end it ends by itself once idle.
    FPid = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=20", "--use-pid-file=no",
                  "--disallow-exit", "--log-target=stderr", "-L",
                  "module-null-sink sink_name=a rate=44100 format=s16le channels=2", "-L",
                  "module-null-sink sink_name=b rate=44100 format=s16le channels=2", "-L",
                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                  "module-stream-restore"},
                 environmentWith({"HOME=" + FDir, "XDG_RUNTIME_DIR=" + FDir,
                                  "XDG_CONFIG_HOME=" + FDir, "PULSE_SERVER=" + server()}),
                 FDir + "/pulseaudio.log", -1);
    // Ready once it answers on its socket.
    for (int i = 0; i < 200 && FPid > 0; ++i) {
        // Sets the default sink and serves as the probe: up to 200 tries with 50 ms between them,
        // so at least 10 s for a server that stays alive.
        if (pactl("set-default-sink a")) {
            return true;
        }
        // A server that exited by itself is reaped here; FPid becomes -1 so that endChild signals
        // no PID that may be reused.
        if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
            FPid = -1;
            break;
        }
        usleep(50'000);
    }
    endChild(FPid);
    return false;
}

void TSoundServer::kill() {
    endChild(FPid);
}

void TSoundServer::pause() {
    ::kill(FPid, SIGSTOP);
}

void TSoundServer::resume() {
    ::kill(FPid, SIGCONT);
}

// args reaches the shell as it stands, so the caller quotes what needs quoting.
bool TSoundServer::pactl(const std::string& args, std::string* out) const {
    const std::string command = "PULSE_SERVER='" + server() + "' pactl " + args + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return false;
    }
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    const int status = pclose(p);
    // Output is handed over even when pactl failed; only the return value tells success.
    if (out) {
        *out = text;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TSinkCapture::TSinkCapture(const TSoundServer& server, const std::string& sink) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    FPid = spawn({"parec", "-d", sink + ".monitor", "--format=s16le", "--rate=44100",
                  "--channels=2", "--latency-msec=20", "--raw"},
                 environmentWith({"PULSE_SERVER=" + server.server()}), "/dev/null", fds[1]);
    // While this write end stayed open, the reader would never see the end of the pipe and the
    // destructor's join would hang.
    close(fds[1]);
    FReader = std::thread([this, fd = fds[0]] { run(fd); });
}

TSinkCapture::~TSinkCapture() {
    endChild(FPid); // its end closes the pipe: the reader returns
    if (FReader.joinable()) {
        FReader.join();
    }
}

void TSinkCapture::run(int fd) {
    // 441 frames of two 16-bit channels: 1764 bytes.
    constexpr std::size_t kBlockBytes = kBlockFrames * 4;
    std::vector<char> pending;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        // One stamp serves every block this read completes: 4000 bytes with nothing pending give
        // two blocks and leave 472 bytes for the next read.
        const auto now = TClock::now();
        pending.insert(pending.end(), buf, buf + n);
        std::size_t used = 0;
        // Held until all three vectors have grown, so a query finds the samples of block b at b *
        // 441.
        std::lock_guard lock(FLock);
        for (; pending.size() - used >= kBlockBytes; used += kBlockBytes) {
            std::int16_t frame[kBlockFrames * 2];
            std::memcpy(frame, pending.data() + used, kBlockBytes);
            double sum = 0;
            for (std::size_t i = 0; i < kBlockFrames; ++i) {
                // Averages the channels and scales to [-1, 1): 16384 on both gives 32768 / 65536 =
                // 0.5.
                const float mono = (frame[2 * i] + frame[2 * i + 1]) / 65536.0f;
                FSamples.push_back(mono);
                sum += double(mono) * mono;
            }
            FBlockTimes.push_back(now);
            FBlockRms.push_back(static_cast<float>(std::sqrt(sum / kBlockFrames)));
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    close(fd);
}

// Selects whole blocks by arrival stamp, not by when the sound was played.
std::vector<float> TSinkCapture::samples(TClock::time_point from, TClock::time_point to) const {
    std::lock_guard lock(FLock);
    std::vector<float> out;
    for (std::size_t b = 0; b < FBlockTimes.size(); ++b) {
        if (FBlockTimes[b] >= from && FBlockTimes[b] < to) {
            out.insert(out.end(), FSamples.begin() + b * kBlockFrames,
                       FSamples.begin() + (b + 1) * kBlockFrames);
        }
    }
    return out;
}

// Stamps never decrease, so the first match is the earliest. A block exactly at the level counts
// as neither below nor above.
TSinkCapture::TClock::time_point TSinkCapture::firstBlock(TClock::time_point from, bool below,
                                                          double level) const {
    std::lock_guard lock(FLock);
    for (std::size_t b = 0; b < FBlockTimes.size(); ++b) {
        if (FBlockTimes[b] >= from && (below ? FBlockRms[b] < level : FBlockRms[b] > level)) {
            return FBlockTimes[b];
        }
    }
    return TClock::time_point::max();
}

// Scans to the end, each match replacing the one before.
TSinkCapture::TClock::time_point TSinkCapture::lastBlock(TClock::time_point from, bool below,
                                                         double level) const {
    std::lock_guard lock(FLock);
    auto last = TClock::time_point::min();
    for (std::size_t b = 0; b < FBlockTimes.size(); ++b) {
        if (FBlockTimes[b] >= from && (below ? FBlockRms[b] < level : FBlockRms[b] > level)) {
            last = FBlockTimes[b];
        }
    }
    return last;
}

// True from the 21st block on, about 210 ms of sound.
bool TSinkCapture::flowing() const {
    std::lock_guard lock(FLock);
    return FBlockTimes.size() > 20;
}

} // namespace kestrova::enginetest
