// Station titles under arbitrary bytes: the input is an ICY metadata block.
//
// icyStreamTitle: a title found is the text right after the first "StreamTitle='", is
// followed there by an apostrophe and holds no "';"; no title is found only when no
// apostrophe follows that key at all.
// titleToUtf8, on the whole block and on the title found:
//   - the result is valid UTF-8 (checked here by the table of well-formed byte
//     sequences, not by decoding);
//   - valid UTF-8 comes out unchanged;
//   - anything else comes out as exactly one character per byte, that byte's CP1252
//     character (its Latin-1 one for the five codes CP1252 leaves out).

#include "engine/IcyTitle.h"

#include "fuzz/FuzzCheck.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kestrova::engine::icyStreamTitle;
using kestrova::engine::titleToUtf8;

// The well-formed byte sequences of UTF-8: the lead byte fixes the length and the
// range of the first continuation byte; the others are 80..BF.
bool wellFormed(std::string_view s) {
    struct TLead {
        int length;
        unsigned char low, high; // the first continuation byte's range
    };
    const auto lead = [](unsigned char c) -> TLead {
        if (c <= 0x7F)
            return {1, 0, 0};
        if (c >= 0xC2 && c <= 0xDF)
            return {2, 0x80, 0xBF};
        if (c == 0xE0)
            return {3, 0xA0, 0xBF};
        if (c == 0xED)
            return {3, 0x80, 0x9F};
        if (c >= 0xE1 && c <= 0xEF)
            return {3, 0x80, 0xBF};
        if (c == 0xF0)
            return {4, 0x90, 0xBF};
        if (c >= 0xF1 && c <= 0xF3)
            return {4, 0x80, 0xBF};
        if (c == 0xF4)
            return {4, 0x80, 0x8F};
        return {0, 0, 0};
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const TLead l = lead(static_cast<unsigned char>(s[i]));
        if (l.length == 0 || s.size() - i < static_cast<std::size_t>(l.length))
            return false;
        for (int k = 1; k < l.length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            const unsigned char low = k == 1 ? l.low : 0x80;
            const unsigned char high = k == 1 ? l.high : 0xBF;
            if (c < low || c > high)
                return false;
        }
        i += static_cast<std::size_t>(l.length);
    }
    return true;
}

// The code points of well-formed UTF-8.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        result.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return result;
}

// Windows-1252 at 80..9F; 0 where the code page defines no character.
constexpr std::array<char32_t, 32> kWindows1252 = {
    U'€', 0,    U'‚', U'ƒ', U'„', U'…', U'†', U'‡', U'ˆ', U'‰', U'Š', U'‹', U'Œ', 0, U'Ž', 0,
    0,    U'‘', U'’', U'“', U'”', U'•', U'–', U'—', U'˜', U'™', U'š', U'›', U'œ', 0, U'ž', U'Ÿ'};

char32_t cp1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F && kWindows1252[byte - 0x80] != 0)
        return kWindows1252[byte - 0x80];
    return byte;
}

void checkConversion(std::string_view bytes) {
    const std::string out = titleToUtf8(bytes);
    FUZZ_CHECK(wellFormed(out));
    if (wellFormed(bytes)) {
        FUZZ_CHECK(out == bytes);
        return;
    }
    const std::vector<char32_t> chars = codePoints(out);
    FUZZ_CHECK(chars.size() == bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(chars[i] == cp1252(static_cast<unsigned char>(bytes[i])));
}

void checkTitle(std::string_view block) {
    constexpr std::string_view kKey = "StreamTitle='";
    const auto title = icyStreamTitle(block);
    const auto key = block.find(kKey);
    if (key == std::string_view::npos) {
        FUZZ_CHECK(!title);
        return;
    }
    const auto from = key + kKey.size();
    FUZZ_CHECK(title.has_value() == (block.find('\'', from) != std::string_view::npos));
    if (!title)
        return;
    FUZZ_CHECK(block.substr(from, title->size()) == *title);
    FUZZ_CHECK(from + title->size() < block.size() && block[from + title->size()] == '\'');
    FUZZ_CHECK(title->find("';") == std::string::npos);
    checkConversion(*title);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    checkTitle(block);
    checkConversion(block);
    return 0;
}
