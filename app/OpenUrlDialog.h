#pragma once
// Open URL...'s dialog: the station's address to play next, in the program's own caption,
// centred on the screen (it has no owner). The field shows the current address whole and
// selected; typing stops at kOpenUrlMaxLength characters, or at the length of a longer
// address given on the command line, which is shown whole and cannot grow.
//
// UI thread only; runs its own modal loop.

#include <QString>

#include <optional>

// The address confirmed, or none when the dialog was cancelled.
std::optional<QString> AskStationAddress(const QString& current);
