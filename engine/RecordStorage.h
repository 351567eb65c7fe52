// What a recording tells the user when the disk says no: an errno met making its folder or
// writing a file, turned into one sentence that names the folder.
#pragma once

#include <string>

namespace kestrova::engine {

// errno's own text ("No space left on device").
std::string errorText(int error);
// ENOSPC or EDQUOT.
bool diskFull(int error);
// A message about `error` met when making a folder or file in `folder` (`midFile`: while a
// file was being written, "Recording stopped: …"; else "Cannot record: …").
std::string storageMessage(int error, const std::string& folder, bool midFile);
// Makes `folder` and the folders above it where missing; "" once it exists, else a message
// for the user. Each folder is looked at from the top down, so that one that exists but is
// closed to us is passed over as mkdir would not.
std::string makeRecordFolder(const std::string& folder);

} // namespace kestrova::engine
