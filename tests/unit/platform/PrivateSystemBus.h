#pragma once
// A private system bus for tests: a dbus-daemon of its own with a policy like the system
// bus's (anyone may connect, send signals and be sent them; nobody may own a name but
// logind's and NetworkManager's, and only NetworkManager may be called), named by
// DBUS_SYSTEM_BUS_ADDRESS while it lives; and stand-ins on it, each a process of
// tests/fixtures/logind_standin.py or networkmanager_standin.py: the service, which owns
// its name, or an impostor, which does not. The program under test is the only D-Bus client in the
// test's own process.
//
// Every process started here is ended by its PID when its owner goes, also when a test
// fails; should the test program die first, the kernel sends it SIGTERM.
//
// Header-only, so that the tests of other folders can use it too.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testbus {

// Sets an environment variable while it lives, or unsets it (nullopt); the old value (or
// none) comes back after.
class TEnvVar {
public:
    TEnvVar(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~TEnvVar() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// A stand-in's script: the copy in KESTROVA_FIXTURES_DIR when that is set (the test
// runner's staged copy), else the one in `tree`, the source tree's tests/fixtures.
inline std::string standInScript(const std::string& tree,
                                 const std::string& name = "logind_standin.py") {
    const char* copy = std::getenv("KESTROVA_FIXTURES_DIR");
    return (copy && *copy ? std::string(copy) : tree) + "/" + name;
}

// A child process with its stdin and stdout on pipes and its stderr in a file.
class TChild {
public:
    TChild() = default;
    ~TChild() { stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool start(std::vector<std::string> args, const std::string& log) {
        // stdin is a socket, so that a write to a child that has ended fails instead of
        // raising SIGPIPE.
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
            ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        // Only async-signal-safe calls between fork and exec: the program has threads.
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
        return FPid > 0;
    }

    // The next line it prints, without its end; nullopt when none came within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = FBuffer.find('\n'); end != std::string::npos) {
                std::string line = FBuffer.substr(0, end);
                FBuffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{FOut, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            char buffer[256];
            const ssize_t n = ready > 0 ? ::read(FOut, buffer, sizeof buffer) : -1;
            if (n <= 0)
                return std::nullopt;
            FBuffer.append(buffer, std::size_t(n));
        }
    }

    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return FIn >= 0 &&
               ::send(FIn, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // Closes its stdin and sends SIGTERM; SIGKILL when it has not ended after 5 s.
    void stop() {
        if (FIn >= 0)
            ::close(FIn);
        FIn = -1;
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (::waitpid(FPid, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(FPid, SIGKILL);
                    ::waitpid(FPid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        FPid = -1;
        if (FOut >= 0)
            ::close(FOut);
        FOut = -1;
    }

private:
    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
    std::string FBuffer;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The daemon, in a folder of its own.
class TPrivateSystemBus {
public:
    TPrivateSystemBus() {
        char dir[] = "/tmp/kestrova-sysbus-XXXXXX";
        if (!::mkdtemp(dir)) {
            FError = "mkdtemp failed";
            return;
        }
        FDir = dir;
        const std::string config = FDir + "/system.conf";
        std::ofstream(config) << configText(FDir + "/system_bus_socket");
        const std::string daemon = findProgram("dbus-daemon");
        if (daemon.empty()) {
            FError = "no dbus-daemon on PATH (package dbus-daemon)";
            return;
        }
        if (!FDaemon.start({daemon, "--config-file=" + config, "--nofork", "--nopidfile",
                            "--nosyslog", "--print-address=1"},
                           FDir + "/daemon.log")) {
            FError = "cannot start " + daemon;
            return;
        }
        // It prints its address once it listens.
        const auto line = FDaemon.readLine(std::chrono::seconds(10));
        if (!line || line->empty()) {
            FError = "dbus-daemon printed no address";
            FDaemon.stop();
            return;
        }
        FAddress = *line;
        FEnv.emplace("DBUS_SYSTEM_BUS_ADDRESS", FAddress);
    }
    ~TPrivateSystemBus() {
        FEnv.reset();
        FDaemon.stop();
        if (!FDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(FDir, ignored);
        }
    }
    TPrivateSystemBus(const TPrivateSystemBus&) = delete;
    TPrivateSystemBus& operator=(const TPrivateSystemBus&) = delete;

    bool ok() const { return !FAddress.empty(); }
    // Why it did not start, with what the daemon said.
    std::string error() const { return FError + "\n" + readText(FDir + "/daemon.log"); }
    const std::string& address() const { return FAddress; }
    const std::string& folder() const { return FDir; }

    // Ends the daemon now (a bus that goes away); the variable still names its address.
    void stop() { FDaemon.stop(); }

private:
    static std::string configText(const std::string& socket) {
        // As Debian's system.conf has it, with the hole that logind's own policy file
        // punches for its name (for root there; here everyone runs as one user).
        return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
               socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy context="default">
    <allow own="org.freedesktop.login1"/>
    <allow own="org.freedesktop.NetworkManager"/>
    <allow send_destination="org.freedesktop.NetworkManager"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
</busconfig>
)";
    }

    std::string FDir, FError, FAddress;
    TChild FDaemon;
    std::optional<TEnvVar> FEnv;
};

// One stand-in process on the bus (see tests/fixtures/logind_standin.py and
// networkmanager_standin.py), with `extra` arguments after the bus's address.
class TStandIn {
public:
    // Logind (Service): owns its service's name; Impostor: owns nothing.
    enum class TRole { Logind, Impostor, Service = Logind };

    TStandIn(const TPrivateSystemBus& bus, const std::string& script, TRole role,
             const std::vector<std::string>& extra = {}) {
        static int made = 0;
        FLog = bus.folder() + "/standin-" + std::to_string(++made) + ".log";
        std::vector<std::string> args{"/usr/bin/python3", script, bus.address()};
        if (role == TRole::Impostor)
            args.push_back("--impostor");
        args.insert(args.end(), extra.begin(), extra.end());
        if (!FChild.start(args, FLog)) {
            FError = "cannot start " + script;
            return;
        }
        const auto line = FChild.readLine(std::chrono::seconds(10));
        if (!line || line->rfind("ready ", 0) != 0) {
            FError = "the stand-in said " + line.value_or("nothing");
            return;
        }
        FUniqueName = line->substr(6);
    }
    TStandIn(const TStandIn&) = delete;
    TStandIn& operator=(const TStandIn&) = delete;

    bool ok() const { return !FUniqueName.empty(); }
    // What went wrong, with what the stand-in wrote on stderr.
    std::string error() const { return FError + "\n" + readText(FLog); }
    const std::string& uniqueName() const { return FUniqueName; }

    // Does what `command` says (logind's: sleep, wake, wake-each; NetworkManager's: state N,
    // each N; both: release, own); true once the bus has passed on what it sent.
    bool run(const std::string& command) {
        const auto answer =
            FChild.writeLine(command) ? FChild.readLine(std::chrono::seconds(10)) : std::nullopt;
        if (answer == "done " + command)
            return true;
        FError = command + ": " + answer.value_or("no answer");
        return false;
    }
    bool sleep() { return run("sleep"); }
    bool wake() { return run("wake"); }
    bool wakeEach() { return run("wake-each"); }
    bool release() { return run("release"); }

private:
    std::string FLog, FError, FUniqueName;
    TChild FChild;
};

} // namespace testbus
