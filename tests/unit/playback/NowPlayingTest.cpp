// Titles as stations send them, cleaned for the tray tip and split for the desktop.
#include "playback/NowPlaying.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(NowPlaying, TitlesAreCleanedElidedAndSplit) {
    // A title the engine decoded from CP1252 bytes reaches the app as UTF-8: "Café" (0xE9),
    // the euro sign (0x80), curly quotes (0x93, 0x94).
    const char* cp1252 = "StreamTitle='Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9CLive\xE2\x80\x9D';";
    const QString long70 = QString(70, QLatin1Char('x'));
    // 62 letters, then characters of two, three and four UTF-8 bytes at the cut.
    const QString atCut = QString(61, QLatin1Char('a')) + u("é€😀z");
    struct {
        const char* meta;
        QString tip;    // the tray tip's title line
        QString artist; // SplitTitle
        QString title;
    } const cases[] = {
        {"StreamTitle='Artist - Title';", u("Artist - Title"), u("Artist"), u("Title")},
        {"StreamTitle='  \tA\x01rtist\x1b - Ti\ntle \x7f ';", u("Artist - Title"), u("Artist"),
         u("Title")},
        {"StreamTitle='Tab\there - Song';", u("Tab here - Song"), u("Tab here"), u("Song")},
        {cp1252, u("Café € “Live”"), {}, u("Café € “Live”")},
        {"StreamTitle='It's - A - Song';", u("It's - A - Song"), u("It's"), u("A - Song")},
        {"StreamTitle='Rock';';", u("Rock';"), {}, u("Rock';")},
        {"StreamTitle=' - Title';", u("- Title"), {}, u("- Title")},
        {"StreamTitle='Artist -';", u("Artist -"), {}, u("Artist -")},
        {"StreamTitle='Artist-Title';", u("Artist-Title"), {}, u("Artist-Title")},
        {"StreamTitle='';", {}, {}, {}},
        {"StreamTitle=' \r\n ';", {}, {}, {}},
        {"StreamUrl='x';", {}, {}, {}},
        {nullptr, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const QString clean = TitleFromMeta(c.meta);
        EXPECT_EQ(ElideTitle(clean), c.tip) << (c.meta ? c.meta : "null");
        const TTrackParts parts = SplitTitle(clean);
        EXPECT_EQ(parts.artist, c.artist) << (c.meta ? c.meta : "null");
        EXPECT_EQ(parts.title, c.title) << (c.meta ? c.meta : "null");
    }

    // Over-long: 63 characters at most, the last the ellipsis, whole characters only.
    EXPECT_EQ(ElideTitle(QString(63, QLatin1Char('x'))), QString(63, QLatin1Char('x')));
    EXPECT_EQ(ElideTitle(long70), QString(62, QLatin1Char('x')) + QChar(0x2026));
    const QString cut = ElideTitle(atCut);
    EXPECT_EQ(cut, QString(61, QLatin1Char('a')) + u("é…"));
    const QString emoji = ElideTitle(QString(60, QLatin1Char('a')) + u("😀😀😀😀"));
    EXPECT_EQ(emoji, QString(60, QLatin1Char('a')) + u("😀😀…")) << "a pair is one character";
    EXPECT_EQ(emoji.toUcs4().size(), 63);
}

} // namespace
