#pragma once
// The settings file: INI text, read and written one key at a time.
//
// Reading: section and key names match without regard to ASCII case; a missing file,
// section, key or value gives the default. Integers are decimal with an optional sign,
// or hexadecimal after "0x"/"0X" when the text is longer than two characters; any other
// text, or a value outside 32 bits, gives the default. Booleans are read as integers
// (default 1 for true, 0 for false) and are true when not 0.
//
// Writing one key keeps every other section, key, comment and line as it was. The new
// text goes to a temporary file in the same folder, which is then renamed over the
// old one, so a crash or a full disk mid-write leaves the previous file intact. The
// replacement keeps the old file's permission bits. A file the user may not write is
// not replaced (the write fails), although its folder would allow the rename. A path
// that is a symbolic link is written through: the file at the end of the chain is
// replaced in its own folder and the link stays; a link to a file that does not exist
// yet creates that file. A file in a folder of its own (createFolder) makes that folder
// and any missing one above it, mode 0700, when it writes; otherwise a missing folder
// fails the write.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A value from outside (a station's title) made safe to write: '%', control characters
// (CR and LF among them), '[', ']', '=', ';' and spaces at either end become %XX, so no
// value can end its line, start a section or key, or lose its ends to the reader's trim.
// Other bytes, UTF-8 included, stay. iniUnescape reverses it; a '%' without two hex
// digits after it stays as it is.
std::string iniEscape(const std::string& value);
std::string iniUnescape(const std::string& text);

// Parses an integer by the rules above; nullopt when the text is not a number.
std::optional<std::int32_t> parseIniInteger(const std::string& text);

class TIniFile {
public:
    explicit TIniFile(std::string path, bool createFolder = false)
        : FPath(std::move(path)), FCreateFolder(createFolder) {}

    const std::string& fileName() const { return FPath; }

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    std::int32_t readInteger(const std::string& section, const std::string& key,
                             std::int32_t fallback) const;
    bool readBool(const std::string& section, const std::string& key, bool fallback) const;

    // False when the file could not be written; the old file is then unchanged.
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    bool writeInteger(const std::string& section, const std::string& key, std::int32_t value);
    bool writeBool(const std::string& section, const std::string& key, bool value);

private:
    std::string FPath;
    bool FCreateFolder;
};

} // namespace platform
