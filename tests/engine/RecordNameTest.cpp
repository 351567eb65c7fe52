// The recorder's file names: a station's title made safe as a file name.
#include "engine/RecordName.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::engine {
namespace {

std::tm someTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// True when `s` is well-formed UTF-8 (checked here independently of the code under test).
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

TEST(FileNameText, KeepsTitlesAndDefusesWhatCouldPickTheFolder) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct TCase {
        std::string in;
        std::string out;
    };
    const TCase cases[] = {
        {"Artist - Title", "Artist - Title"},
        {"Ärzte – Schrei nach Liebe ♪", "Ärzte – Schrei nach Liebe ♪"},
        {"AC/DC - Back in Black", "AC-DC - Back in Black"},
        {"../../etc/passwd", "..-..-etc-passwd"},
        {"/", "-"},
        {"  A\tB\r\nC \x7F D\x01", "A B C D"},
        {std::string("a\0b", 3), "a b"},
        {"x\xC2\x85y", "x y"}, // NEL, a C1 control
        // Invalid bytes: a Latin-1 byte, a lone continuation, an overlong '/', a surrogate,
        // a sequence cut short, a code point past U+10FFFF.
        {"Caf\xE9", "Caf" + fffd},
        {"a\x80z", "a" + fffd + "z"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xE2\x82", fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok"},
        {"", ""},
        {" \n ", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(fileNameText(c.in), c.out) << c.in;
    }
}

TEST(RecordFileName, DatedCutToTheLimitOnACharacterBoundaryWithCounter) {
    const std::tm t = someTime();
    const std::string longAscii(300, 'x');
    std::string longWide;
    for (int i = 0; i < 150; ++i) {
        longWide += "é"; // 2 bytes each
    }
    struct TCase {
        std::string label;
        const char* extension;
        unsigned copy;
        std::string expected; // "" where only the checks below apply
    };
    const TCase cases[] = {
        {"Artist - Title", ".mp3", 1, "2024-03-09 07-05-03 Artist - Title.mp3"},
        {"radio.example.org", ".mp3", 1, "2024-03-09 07-05-03 radio.example.org.mp3"},
        {"Artist - Title", ".ogg", 2, "2024-03-09 07-05-03 Artist - Title (2).ogg"},
        {"..", ".aac", 1, "2024-03-09 07-05-03 ...aac"},
        {".hidden", ".flac", 1, "2024-03-09 07-05-03 .hidden.flac"},
        {"\n\t", ".opus", 3, "2024-03-09 07-05-03 (3).opus"},
        {"", ".mp3", 1, "2024-03-09 07-05-03.mp3"},
        {longAscii, ".mp3", 1, "2024-03-09 07-05-03 " + std::string(255 - 24, 'x') + ".mp3"},
        {longAscii, ".mp3", 12, ""},
        {longWide, ".opus", 1, ""},
        {longWide, ".flac", 7, ""},
        {std::string(240, 'a') + " b", ".mp3", 1, ""}, // the cut leaves no trailing space
    };
    for (const TCase& c : cases) {
        const std::string name = recordFileName(t, c.label, c.extension, c.copy);
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected);
        }
        const std::string tail =
            (c.copy >= 2 ? " (" + std::to_string(c.copy) + ")" : std::string()) + c.extension;
        EXPECT_LE(name.size(), kMaxFileNameBytes) << name;
        EXPECT_TRUE(validUtf8(name)) << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.rfind("2024-03-09 07-05-03", 0), 0u) << name;
        ASSERT_GE(name.size(), tail.size());
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << name;
        EXPECT_NE(name[name.size() - tail.size() - 1], ' ') << name;
        if (c.label.size() > 250) {
            EXPECT_GE(name.size(), kMaxFileNameBytes - 1) << "cut no more than one character";
        }
    }
}

TEST(SplitArtistTitle, SplitsAtTheFirstSpacedDash) {
    struct TCase {
        const char* in;
        const char* artist;
        const char* title;
    };
    const TCase cases[] = {
        {"Artist - Title", "Artist", "Title"},
        {"AC/DC - Back in Black - Live", "AC/DC", "Back in Black - Live"},
        {" Artist  -  Title ", "Artist", "Title"},
        {"Jay-Z", "", "Jay-Z"},
        {" - Title", "", "- Title"},
        {"Artist - ", "", "Artist -"},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        const auto [artist, title] = splitArtistTitle(c.in);
        EXPECT_EQ(artist, c.artist) << c.in;
        EXPECT_EQ(title, c.title) << c.in;
    }
}

TEST(AddressHost, TakesTheHostOutOfAStationsAddress) {
    struct TCase {
        const char* url;
        const char* host;
    };
    const TCase cases[] = {
        {"http://radio.example.org:8000/live", "radio.example.org"},
        {"https://Radio.Example.ORG/stream.mp3?x=1", "radio.example.org"},
        {"http://user:pw@radio.example.org/", "radio.example.org"},
        {"http://[::1]:8000/live", "::1"},
        {"http://127.0.0.1:8000", "127.0.0.1"},
        {"radio.example.org:8000/live", "radio.example.org"},
        {"http://", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(addressHost(c.url), c.host) << c.url;
    }
}

} // namespace
} // namespace kestrova::engine
