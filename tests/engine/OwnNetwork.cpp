#include "tests/engine/OwnNetwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova::enginetest {

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string nftProgram() {
    for (const char* path : {"/usr/sbin/nft", "/sbin/nft"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Runs nft with `args` (one script line) and CAP_NET_ADMIN over the namespace; true when it
// succeeded. Between fork and exec only system calls: the program has threads.
bool nft(const std::vector<std::string>& args) {
    const std::string program = nftProgram();
    if (program.empty()) {
        return false;
    }
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program holds every capability of its namespace but hands none on; nft gets
        // the one it needs as an ambient capability, which survives the exec.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) {
            ::_exit(126);
        }
        data[CAP_NET_ADMIN / 32].inheritable |= 1u << (CAP_NET_ADMIN % 32);
        if (::syscall(SYS_capset, &header, data) != 0 ||
            ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

std::string enterOwnNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    // The same user inside as outside: the servers started here refuse to run as root.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return std::string("the user namespace's maps: ") + std::strerror(errno);
    }
    // A new namespace's loopback is down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!up) {
        return std::string("the loopback: ") + std::strerror(error);
    }
    if (nftProgram().empty()) {
        return "no nft (package nftables)";
    }
    return {};
}

bool TPortFault::set(const std::string& condition) {
    if (FSet && !clear()) {
        return false;
    }
    const std::string port = std::to_string(FPort);
    // Packets on the loopback pass the output hook once, whichever way they go.
    FSet =
        nft({"add table inet kestrova_fault"}) &&
        nft({"add chain inet kestrova_fault out { type filter hook output priority 0 ; }"}) &&
        nft({"add rule inet kestrova_fault out tcp dport " + port + " " + condition + " drop"}) &&
        nft({"add rule inet kestrova_fault out tcp sport " + port + " " + condition + " drop"});
    return FSet;
}

bool TPortFault::loss(int percent) {
    return set("numgen random mod 100 < " + std::to_string(percent));
}

bool TPortFault::clear() {
    if (!FSet) {
        return true;
    }
    FSet = !nft({"delete table inet kestrova_fault"});
    return !FSet;
}

} // namespace kestrova::enginetest
