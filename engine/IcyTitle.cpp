#include "engine/IcyTitle.h"

#include <array>
#include <cstdint>

namespace kestrova::engine {

namespace {

// The lead byte ranges leave out C0 and C1, which could only begin overlong forms, and F5 and
// above, which would pass U+10FFFF. An empty text counts as valid.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so a sequence cut off by the end
        // is refused before the loop could read past it.
        if (i + extra >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// CP1252's 0x80..0x9F; the undefined codes map to the Latin-1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are the longest form needed, since the callers pass single bytes or char16_t table
// values.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::optional<std::string> icyStreamTitle(std::string_view block) {
    constexpr std::string_view kKey = "StreamTitle='";
    const auto start = block.find(kKey);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto from = start + kKey.size();
    auto end = block.find("';", from);
    if (end == std::string_view::npos) {
        // The last field may lack its ';', and the block may be padded with NULs.
        end = block.find_last_of('\'');
        // When the only apostrophe left is the one that opens the value, it lies at from - 1: the
        // value was never closed.
        if (end == std::string_view::npos || end < from) {
            return std::nullopt;
        }
    }
    return std::string(block.substr(from, end - from));
}

std::string titleToUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c <= 0x9F) {
            appendUtf8(out, kCp1252High[c - 0x80]);
        } else {
            // From A0 up, a byte equals its code point: E9 becomes C3 A9.
            appendUtf8(out, c);
        }
    }
    return out;
}

std::string commentTitle(std::string_view artist, std::string_view title) {
    if (artist.empty() || title.empty()) {
        return std::string(title);
    }
    std::string joined(artist);
    joined += " - ";
    if (title.starts_with(joined)) {
        return std::string(title);
    }
    joined += title;
    return joined;
}

} // namespace kestrova::engine
