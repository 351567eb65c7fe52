// Names of the recorder's files, made from a station's title: outside input that must never
// pick the folder. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::engine {

// The most a file name may have on Linux file systems (NAME_MAX), in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// `text` made harmless inside a file name: valid UTF-8 (each byte that is not part of a
// well-formed character becomes U+FFFD), no '/' (becomes '-'), no control characters
// (C0, DEL and C1 become a space), no run of spaces, no space at either end.
std::string fileNameText(std::string_view text);

// "YYYY-MM-DD HH-MM-SS label (copy).ext", at most kMaxFileNameBytes bytes: the label
// (a station's title, or its host) cleaned by fileNameText and cut on a character
// boundary to fit; " (copy)" only from copy 2 on; no label part when it cleans to nothing.
// `extension` is ours (".mp3"), not outside input. The date comes first, so the name never
// begins with a dot and is never "." or "..".
std::string recordFileName(const std::tm& localTime, std::string_view label,
                           std::string_view extension, unsigned copy = 1);

// "Artist - Title" split at its first " - ", both parts trimmed; {"", title} when it does
// not split into two non-empty parts.
std::pair<std::string, std::string> splitArtistTitle(std::string_view title);

// The host of a station's address ("http://user@[::1]:8000/live" gives "::1"), lower case,
// or "" when there is none.
std::string addressHost(std::string_view url);

} // namespace kestrova::engine
