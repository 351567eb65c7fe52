#include "engine/IcyTitle.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

TEST(IcyStreamTitle, TakesTheValueUpToTheClosingQuoteAndSemicolon) {
    struct Case {
        std::string block;
        // nullopt means the block holds no complete title; an empty string is a title that was
        // sent empty.
        std::optional<std::string> title;
    };
    // The length of 20 keeps two NULs after the 18 characters of text; without it the string would
    // end at the first NUL.
    const Case cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='Don't Stop';", "Don't Stop"}, // apostrophes inside survive
        {"StreamTitle='';", ""},
        {std::string("StreamTitle='Last'\0\0\0", 20), "Last"}, // no ';', NUL padding
        {"StreamUrl='x';", std::nullopt},
        {"StreamTitle='unterminated", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icyStreamTitle(c.block), c.title) << c.block;
    }
}

TEST(TitleToUtf8, KeepsUtf8AndReadsOtherBytesAsCp1252) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Where the bytes are not UTF-8, each is converted by itself: ED A0 80 becomes U+00ED, U+00A0
    // and the euro sign.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},                                         // valid UTF-8 stays
        {"Caf\xe9", "Caf\xc3\xa9"},                                             // Latin-1 é
        {"\x93quoted\x94 \x80", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac"}, // CP1252
        {"\x81", "\xc2\x81"},                             // undefined in CP1252
        {"\xc3", "\xc3\x83"},                             // truncated sequence
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"}, // a surrogate is not UTF-8
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                 // nor an overlong form
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},         // 4-byte UTF-8 stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titleToUtf8(c.in), c.out) << c.in;
    }
}

TEST(CommentTitle, JoinsArtistAndTitleAsAnIcyTitleReads) {
    struct Case {
        std::string artist;
        std::string title;
        std::string out;
    };
    const Case cases[] = {
        {"Interop", "LS Title 1", "Interop - LS Title 1"},
        {"", "LS Title 1", "LS Title 1"},                            // the title alone
        {"Interop", "", ""},                                         // no title to name
        {"Interop", "Interop - LS Title 1", "Interop - LS Title 1"}, // already joined
        {"Interop", "Interop-LS", "Interop - Interop-LS"},           // not the same prefix
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commentTitle(c.artist, c.title), c.out) << c.artist << " | " << c.title;
    }
}

} // namespace
} // namespace kestrova::engine
