#include "platform/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb)
            return false;
    }
    return true;
}

// The section name of a header line, or nullopt for any other line.
std::optional<std::string> sectionOf(const std::string& line) {
    const std::string text = trim(line);
    if (text.size() < 2 || text.front() != '[')
        return std::nullopt;
    const auto close = text.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return trim(text.substr(1, close - 1));
}

// The key of a "key=value" line; comments and lines without "=" have none.
std::optional<std::string> keyOf(const std::string& line) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[')
        return std::nullopt;
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return trim(text.substr(0, eq));
}

struct TLines {
    std::vector<std::string> lines;
    bool crlf = false;
    bool finalNewline = true;
};

std::optional<TLines> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    TLines result;
    result.finalNewline = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            result.crlf = true;
        }
        result.lines.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

// Linux gives up on a path after this many symbolic links (ELOOP); so do we.
constexpr int kMaxLinkHops = 40;

// The file a write of path really replaces: path itself, or the end of its chain of
// symbolic links, so the links stay links and the file they lead to gets the new text.
// Folders on the way are left to the kernel: the temporary file and the rename both go
// through them alike. A link that names a file which does not exist yet resolves to that
// name, and the write creates the file there, as a shell redirection or an editor would:
// a settings file kept elsewhere through a link is then made where the user pointed it,
// not beside the link in its place. nullopt for a chain that is too long (or circular)
// or a link that cannot be read.
std::optional<std::string> resolveLinks(std::string path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0)
            return errno == ENOENT ? std::optional<std::string>(path) : std::nullopt;
        if (!S_ISLNK(entry.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        if (target.front() == '/') {
            path = std::move(target);
        } else { // relative to the folder that holds the link
            const auto slash = path.rfind('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    return std::nullopt;
}

// Makes folder and every missing folder above it, mode 0700 (less the umask); folders that
// exist are left as they are.
bool makeFolders(const std::string& folder) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

bool writeAtomically(const std::string& settingsPath, const std::string& text, bool createFolder) {
    const auto resolved = resolveLinks(settingsPath);
    if (!resolved)
        return false;
    const std::string& path = *resolved;

    // Replacing the file by a rename needs only the folder's permission, so the file's
    // own is checked first: a file the user may not write stays as it is. Opening it for
    // writing (without truncating) asks the kernel the very question, with the process's
    // effective identity, ACLs, read-only mounts and immutable files included. Non-blocking,
    // so a FIFO at that name fails at once instead of holding the close up.
    mode_t mode = 0644; // a new file
    const int existing = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (existing >= 0) {
        struct stat old {};
        const bool known = ::fstat(existing, &old) == 0;
        ::close(existing);
        if (!known)
            return false;
        mode = old.st_mode & 07777; // the replacement keeps the file's permission bits
    } else if (errno != ENOENT) {
        return false;
    }

    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (createFolder && !makeFolders(folder))
        return false;
    std::string temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

std::optional<std::int32_t> parseIniInteger(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    int base = 10;
    std::size_t pos = 0;
    bool negative = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    } else if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos >= text.size())
        return std::nullopt;
    long long value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    if (base == 16) // eight hex digits fill the 32 bits, as a bit pattern
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string iniEscape(const std::string& value) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    const auto first = value.find_first_not_of(' ');
    const auto last = value.find_last_not_of(' ');
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool edgeSpace = c == ' ' && (first == std::string::npos || i < first || i > last);
        if (c < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']' || c == '=' || c == ';' ||
            edgeSpace) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string iniUnescape(const std::string& text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TIniFile::readString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    const auto file = load(FPath);
    if (!file)
        return fallback;
    bool inSection = false;
    for (const auto& line : file->lines) {
        if (const auto name = sectionOf(line)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        const auto name = keyOf(line);
        if (name && sameName(*name, key)) {
            std::string value = trim(line.substr(line.find('=') + 1));
            return value.empty() ? fallback : value;
        }
    }
    return fallback;
}

std::int32_t TIniFile::readInteger(const std::string& section, const std::string& key,
                                   std::int32_t fallback) const {
    return parseIniInteger(readString(section, key, std::string())).value_or(fallback);
}

bool TIniFile::readBool(const std::string& section, const std::string& key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool TIniFile::writeString(const std::string& section, const std::string& key,
                           const std::string& value) {
    TLines file = load(FPath).value_or(TLines{});
    const std::string entry = key + "=" + value;
    auto& lines = file.lines;

    // Find the section and, in it, the key; remember where the section's last
    // non-blank line is, so a new key goes right under the section's content.
    std::optional<std::size_t> sectionAt, keyAt, lastContent;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionOf(lines[i])) {
            if (inSection)
                break; // keys of a later section of the same name are not ours
            inSection = sameName(*name, section);
            if (inSection) {
                sectionAt = i;
                lastContent = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trim(lines[i]).empty())
            lastContent = i;
        const auto name = keyOf(lines[i]);
        if (name && sameName(*name, key)) {
            keyAt = i;
            break;
        }
    }

    if (keyAt) {
        lines[*keyAt] = entry;
    } else if (sectionAt) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastContent + 1), entry);
    } else {
        if (!lines.empty() && !trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }

    const std::string eol = file.crlf ? "\r\n" : "\n";
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || file.finalNewline)
            text += eol;
    }
    return writeAtomically(FPath, text, FCreateFolder);
}

bool TIniFile::writeInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
    return writeString(section, key, std::to_string(value));
}

bool TIniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

} // namespace platform
