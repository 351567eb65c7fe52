#pragma once
// Where the player keeps its settings file, "kestrova":
//
// 1. Beside the program, when an entry of that name is there (a file, or a link to one):
//    the build tree, a portable copy, and users whose settings have always lived there.
// 2. Otherwise, for an installed program, one that lives in the bin folder of the install
//    prefix it was built for (compared as canonical paths): $XDG_CONFIG_HOME/kestrova/kestrova,
//    or ~/.config/kestrova/kestrova when XDG_CONFIG_HOME is unset, empty or relative (the
//    XDG rules ignore a relative path). The folders on the way are made, mode 0700, by the
//    first write.
// 3. Otherwise beside the program.
//
// The choice goes by place, never by write permission: root may write anywhere, and a
// folder closed to the user now may be open to them tomorrow.

#include "platform/IniFile.h"

#include <string>

namespace platform {

// What the choice depends on, as the running process sees it.
struct TSettingsInputs {
    std::string programDir;    // the folder of the running program
    std::string installBinDir; // the bin folder of the install prefix it was built for
    std::string xdgConfigHome; // $XDG_CONFIG_HOME; empty when unset
    std::string home;          // the user's home folder; empty when unknown
};

struct TSettingsLocation {
    std::string path;
    bool ownFolder = false; // the file lives in a folder of its own, made by the first write
};

TSettingsLocation chooseSettingsLocation(const TSettingsInputs& inputs);

// The inputs of the program running in programDir: the install folder it was built for,
// XDG_CONFIG_HOME, and HOME or else the user's entry in the password database.
TSettingsInputs currentSettingsInputs(const std::string& programDir);

// The folder of the running program (from /proc/self/exe); empty when it cannot be read.
std::string currentProgramDir();

// The settings file of the program running in programDir.
TIniFile openSettings(const std::string& programDir);

} // namespace platform
