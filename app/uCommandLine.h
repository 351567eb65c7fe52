// The program's command line, read in one place:
//
//   kestrova-player [--test-time-scale=F] [STATION-ADDRESS]
//   kestrova-player --help | --version
//
// Qt's own options (-style fusion, -platform xcb, …) are left to Qt, which takes them out
// of the command line itself; they are read before the window system is reached, so that
// --help and --version work without a display.
// --test-time-scale=F may stand anywhere and is taken out before the rest is read, so the
// rest reads as it would without it: the first argument is --help, --version or the
// station's address, and further arguments are ignored. In the address a double-quoted
// stretch may hold spaces; the quote characters are dropped.
//
// The option is for tests of the whole program, which would otherwise wait out the
// player's own long waits: it multiplies them by F (0 < F <= 1). Today that is the minute
// a playing stream keeps connecting again after its audio ran out. The engine's limits on
// a single connection (the open deadline, the read time-out) stay as they are.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

struct TCommandLine {
    enum class TAction : std::uint8_t { caRun, caHelp, caVersion, caError };

    TAction action = TAction::caRun;
    // The address given for this run; none leaves the built-in one. It may be empty.
    std::optional<QString> stationAddress;
    double timeScale = 1.0;
    QString error; // caError: what is wrong, for the user

    // One of the player's own waits, under the time scale.
    std::chrono::milliseconds scaled(std::chrono::milliseconds wait) const;
};

// args: the program's arguments, argv[0] first.
TCommandLine parseCommandLine(const QStringList& args);
