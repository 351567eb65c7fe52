#include "engine/RecordName.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrova::engine {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), with its code point; 0 when there is none.
std::size_t characterAt(std::string_view s, std::size_t at, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const std::size_t left = s.size() - at;
    const unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(b(i))) {
            return 0;
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::string fileNameText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false; // a space is owed before the next character, unless it ends the text
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t cp = 0;
        const std::size_t length = characterAt(text, at, cp);
        std::string_view piece = length ? text.substr(at, length) : kReplacement;
        at += length ? length : 1;
        if (length && (cp == ' ' || control(cp))) {
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        if (length && cp == '/') {
            piece = "-";
        }
        out += piece;
    }
    return out;
}

std::string recordFileName(const std::tm& localTime, std::string_view label,
                           std::string_view extension, unsigned copy) {
    std::array<char, 64> date{};
    const std::size_t dateBytes =
        std::strftime(date.data(), date.size(), "%Y-%m-%d %H-%M-%S", &localTime);
    std::string name(date.data(), dateBytes);
    const std::string suffix = copy >= 2 ? " (" + std::to_string(copy) + ")" : std::string();

    std::string cleaned = fileNameText(label);
    const std::size_t fixed = name.size() + 1 + suffix.size() + extension.size();
    const std::size_t room = fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
    if (cleaned.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && continuation(static_cast<unsigned char>(cleaned[cut]))) {
            --cut;
        }
        cleaned.resize(cut);
        while (!cleaned.empty() && cleaned.back() == ' ') {
            cleaned.pop_back();
        }
    }
    if (!cleaned.empty()) {
        name += ' ';
        name += cleaned;
    }
    name += suffix;
    name += extension;
    return name;
}

std::pair<std::string, std::string> splitArtistTitle(std::string_view title) {
    const std::size_t dash = title.find(" - ");
    if (dash != std::string_view::npos) {
        const std::string_view artist = trimmed(title.substr(0, dash));
        const std::string_view name = trimmed(title.substr(dash + 3));
        if (!artist.empty() && !name.empty()) {
            return {std::string(artist), std::string(name)};
        }
    }
    return {std::string(), std::string(trimmed(title))};
}

std::string addressHost(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    if (!url.empty() && url.front() == '[') {
        const std::size_t close = url.find(']');
        url = close == std::string_view::npos ? std::string_view() : url.substr(1, close - 1);
    } else {
        url = url.substr(0, url.find(':'));
    }
    std::string host(url);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

} // namespace kestrova::engine
