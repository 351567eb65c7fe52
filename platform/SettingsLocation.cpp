/*
 * Works out which settings file to use and opens it. openSettings collects the environment into a
 * TSettingsInputs, lets chooseSettingsLocation pick a path from it, and hands that path and the
 * ownFolder flag to TIniFile. The choice looks only at its inputs and the file system, never at
 * the environment directly.
 */
#include "platform/SettingsLocation.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The bin folder of the install prefix, as configured when the program was built.
#ifndef KESTROVA_INSTALL_BINDIR
#error "KESTROVA_INSTALL_BINDIR must name the bin folder of the install prefix"
#endif

namespace platform {

namespace {

constexpr const char* kFileName = "kestrova";

// The canonical form of an existing path; empty when it cannot be resolved.
std::string canonical(const std::string& path) {
    if (path.empty())
        return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool entryExists(const std::string& path) {
    // lstat does not follow links, so a link whose target is missing still counts as an entry.
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

TSettingsLocation chooseSettingsLocation(const TSettingsInputs& inputs) {
    const TSettingsLocation beside{joined(inputs.programDir, kFileName), false};
    if (entryExists(beside.path))
        return beside;

    const std::string programDir = canonical(inputs.programDir);
    // The empty check matters: two folders that both fail to resolve would otherwise compare equal
    // and pass as installed.
    const bool installed = !programDir.empty() && programDir == canonical(inputs.installBinDir);
    if (!installed)
        return beside;

    std::string configHome;
    if (!inputs.xdgConfigHome.empty() && inputs.xdgConfigHome.front() == '/')
        configHome = inputs.xdgConfigHome;
    else if (!inputs.home.empty() && inputs.home.front() == '/')
        configHome = joined(inputs.home, ".config");
    else
        return beside; // nowhere to put a user's own settings
    // The name is used twice, as folder and as file: home /home/u without a usable XDG_CONFIG_HOME
    // gives /home/u/.config/kestrova/kestrova.
    return {joined(joined(configHome, kFileName), kFileName), true};
}

TSettingsInputs currentSettingsInputs(const std::string& programDir) {
    TSettingsInputs inputs{programDir, KESTROVA_INSTALL_BINDIR, {}, {}};
    if (const char* value = std::getenv("XDG_CONFIG_HOME"))
        inputs.xdgConfigHome = value;
    if (const char* value = std::getenv("HOME"); value && *value) {
        inputs.home = value;
    } else {
        // sysconf returns -1 when the system states no limit; the buffer then gets 16384 bytes.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            inputs.home = found->pw_dir;
    }
    return inputs;
}

std::string currentProgramDir() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long target silently, so a result that fills the whole buffer is treated as
    // a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // A program directly under the root, such as /kestrova, has its only slash at 0 and yields "/"
    // instead of an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

TIniFile openSettings(const std::string& programDir) {
    const TSettingsLocation location = chooseSettingsLocation(currentSettingsInputs(programDir));
    return TIniFile(location.path, location.ownFolder);
}

} // namespace platform
