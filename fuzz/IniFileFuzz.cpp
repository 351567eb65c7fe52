// The settings file under arbitrary content.
//
// The input is the file as found on disk (an empty input: no file at all). Each run
// reads the keys the content holds and the player's own keys, then, each time from the
// same starting content, makes two writes picked by the content from: an existing key, a
// new key of an existing section, a key of a new section, the player's keys as integer
// and boolean, and the input's first bytes as an escaped title. After each write:
//   - the write succeeded and left no temporary file behind;
//   - the written key reads as written, with its names in either ASCII case;
//   - every other key reads exactly as it did before the write.
// parseIniInteger gets the whole input as text and every value read, checked against a
// separate reading of the integer rules (decimal with a sign, or "0x" and at most 32 bits
// of hexadecimal).
//
// Files live in a folder of our own under $TMPDIR (best on tmpfs: each write syncs).

#include "platform/IniFile.h"

#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using platform::TIniFile;

std::string gFolder;
std::string gPath;

// The integer rules, read independently of the parser under test.
std::optional<std::int32_t> referenceInteger(std::string_view text) {
    const auto isDec = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) {
        return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    const auto dropZeros = [](std::string_view& digits) {
        while (!digits.empty() && digits.front() == '0')
            digits.remove_prefix(1);
    };
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        if (!std::all_of(digits.begin(), digits.end(), isHex))
            return std::nullopt;
        dropZeros(digits);
        if (digits.size() > 8)
            return std::nullopt;
        std::uint32_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return static_cast<std::int32_t>(value);
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDec))
        return std::nullopt;
    dropZeros(text);
    if (text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

void checkInteger(const std::string& text) {
    FUZZ_CHECK(platform::parseIniInteger(text) == referenceInteger(text));
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// The name with every ASCII letter's case turned over.
std::string otherCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return name;
}

struct TKey {
    std::string section;
    std::string key;
};

bool sameKey(const TKey& a, const TKey& b) {
    return sameName(a.section, b.section) && sameName(a.key, b.key);
}

// The section and key names in the text, roughly as a settings file is read; a name
// seen wrongly here only makes a probe that finds nothing.
std::vector<TKey> keysIn(std::string_view text, std::size_t most) {
    std::vector<TKey> found;
    std::optional<std::string> section;
    std::size_t start = 0;
    while (start < text.size() && found.size() < most) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            if (close != std::string::npos && line.size() >= 2)
                section = trimmed(std::string_view(line).substr(1, close - 1));
            continue;
        }
        const auto eq = line.find('=');
        if (section && eq != std::string::npos)
            found.push_back({*section, trimmed(std::string_view(line).substr(0, eq))});
    }
    return found;
}

void removeFolder() {
    if (gFolder.empty())
        return;
    if (DIR* dir = ::opendir(gFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((gFolder + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(gFolder.c_str());
}

// The number of entries in our folder besides "." and "..".
int entriesInFolder() {
    int count = 0;
    if (DIR* dir = ::opendir(gFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            count += (name != "." && name != "..") ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

// Puts the starting content on disk; empty content means no file.
void restore(std::string_view content) {
    ::unlink(gPath.c_str());
    if (content.empty())
        return;
    std::FILE* file = std::fopen(gPath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
    FUZZ_CHECK(std::fclose(file) == 0);
}

// Never a value of a file: a read that gives this found nothing.
const std::string kAbsent("\x01\x02 absent");

// ikTitle: outside text (a station's title), written escaped, reads back as it was.
enum class TKind { ikString, ikInteger, ikBool, ikTitle };

struct TWrite {
    TKey target;
    TKind kind = TKind::ikString;
    std::string text;        // ikString: the value, non-empty and with no space around it
    std::int32_t number = 0; // ikInteger, ikBool (not 0: true)
};

void checkWrite(std::string_view content, const std::vector<TKey>& probes,
                const std::vector<std::string>& before, const TWrite& write) {
    restore(content);
    TIniFile ini(gPath);
    const TKey& t = write.target;
    bool written = false;
    switch (write.kind) {
    case TKind::ikString:
        written = ini.writeString(t.section, t.key, write.text);
        break;
    case TKind::ikInteger:
        written = ini.writeInteger(t.section, t.key, write.number);
        break;
    case TKind::ikBool:
        written = ini.writeBool(t.section, t.key, write.number != 0);
        break;
    case TKind::ikTitle:
        written = ini.writeString(t.section, t.key, platform::iniEscape(write.text));
        break;
    }
    FUZZ_CHECK(written);
    FUZZ_CHECK(entriesInFolder() == 1);

    switch (write.kind) {
    case TKind::ikString:
        FUZZ_CHECK(ini.readString(t.section, t.key, kAbsent) == write.text);
        FUZZ_CHECK(ini.readString(otherCase(t.section), otherCase(t.key), kAbsent) == write.text);
        break;
    case TKind::ikInteger:
        FUZZ_CHECK(ini.readInteger(t.section, t.key, ~write.number) == write.number);
        FUZZ_CHECK(ini.readString(t.section, t.key, kAbsent) == std::to_string(write.number));
        break;
    case TKind::ikTitle:
        FUZZ_CHECK(platform::iniUnescape(ini.readString(t.section, t.key, std::string())) ==
                   write.text);
        break;
    case TKind::ikBool:
        FUZZ_CHECK(ini.readBool(t.section, t.key, write.number == 0) == (write.number != 0));
        FUZZ_CHECK(ini.readBool(otherCase(t.section), otherCase(t.key), write.number == 0) ==
                   (write.number != 0));
        break;
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (!sameKey(probes[i], t))
            FUZZ_CHECK(ini.readString(probes[i].section, probes[i].key, kAbsent) == before[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-ini.XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    gFolder = pattern;
    gPath = gFolder + "/kestrova";
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    checkInteger(std::string(content));
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const char c : content)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;

    std::vector<TKey> probes = keysIn(content, 8);
    const std::size_t inFile = probes.size();
    for (const char* key : {"Tray", "StayOnTop", "Left", "Top"})
        probes.push_back({"Main", key});
    probes.push_back({"Fuzz section", "Key"});

    restore(content);
    std::vector<std::string> before;
    std::string valueFromFile; // a value as read: non-empty and trimmed, so writable
    {
        const TIniFile ini(gPath);
        for (const TKey& probe : probes) {
            before.push_back(ini.readString(probe.section, probe.key, kAbsent));
            if (before.back() != kAbsent) {
                checkInteger(before.back());
                if (valueFromFile.empty())
                    valueFromFile = before.back();
            }
        }
    }
    if (valueFromFile.empty())
        valueFromFile = "value";

    std::vector<TWrite> writes;
    const std::string texts[] = {valueFromFile, "1", "a=b ; [c]"};
    for (std::size_t i = 0; i < std::min<std::size_t>(inFile, 3); ++i)
        writes.push_back({probes[i], TKind::ikString, texts[i % 3], 0});
    if (inFile > 0)
        writes.push_back({{probes[0].section, "FuzzNewKey"}, TKind::ikString, valueFromFile, 0});
    writes.push_back({{"Fuzz section", "Key"}, TKind::ikString, valueFromFile, 0});
    const auto number = static_cast<std::int32_t>(hash >> 32);
    writes.push_back({{"Main", "Left"}, TKind::ikInteger, {}, (hash & 1) ? INT32_MIN : number});
    writes.push_back({{"Main", "Tray"}, TKind::ikBool, {}, number & 2});
    // The input itself as a title: CR, LF, '[', '=' and the rest must not make keys.
    writes.push_back(
        {{"Recent", "Titles"}, TKind::ikTitle, std::string(content.substr(0, 512)), 0});
    // Two of the writes per input, picked by the content, keep the runs quick: each
    // write costs a file restore, the write itself and a read of every probe.
    const std::size_t first = hash % writes.size();
    const std::size_t second =
        (first + 1 + hash / writes.size() % (writes.size() - 1)) % writes.size();
    checkWrite(content, probes, before, writes[first]);
    checkWrite(content, probes, before, writes[second]);
    return 0;
}
