// Which addresses OpenUri plays: what Open URL... takes, http or https up to 255 characters.
#include "app/Mpris.h"
#include "app/NowPlayingPublisher.h"

#include <gtest/gtest.h>

namespace {

// An http address of exactly `length` characters.
QString httpOfLength(qsizetype length) {
    const QString head = QStringLiteral("http://radio.example.org/");
    return head + QString(length - head.size(), QLatin1Char('a'));
}

} // namespace

TEST(MprisUriRefusal, PlaysHttpAndHttpsUpTo255Characters) {
    const struct {
        QString uri;
        bool plays;
    } cases[] = {
        {QStringLiteral("http://radio.example.org:8000/live"), true},
        {QStringLiteral("HTTPS://radio.example.org/live"), true}, // schemes are case-insensitive
        {httpOfLength(255), true},
        {httpOfLength(256), false},
        {httpOfLength(1 << 20), false},
        {QStringLiteral("ftp://radio.example.org/live"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("://radio.example.org/live"), false}, // no scheme
        {QStringLiteral("http://"), false},                   // nothing after it
        {QString(), false},
    };
    for (const auto& c : cases) {
        const QString refusal = MprisUriRefusal(c.uri);
        EXPECT_EQ(refusal.isEmpty(), c.plays)
            << c.uri.left(40).toStdString() << " (" << c.uri.size() << " characters)";
    }
    // The reply says why.
    EXPECT_EQ(MprisUriRefusal(httpOfLength(256)),
              QStringLiteral("The address is 256 characters long; at most 255 play"));
    EXPECT_EQ(MprisUriRefusal(QStringLiteral("ftp://radio.example.org/live")),
              QStringLiteral("Only http and https addresses play"));
}

TEST(PlaybackStatusOf, StoppedPlayingOrPaused) {
    const struct {
        bool playing;
        bool paused;
        const char* status;
    } cases[] = {{false, false, "Stopped"}, {true, false, "Playing"}, {true, true, "Paused"}};
    for (const auto& c : cases) {
        TMprisState state;
        state.playing = c.playing;
        state.paused = c.paused;
        EXPECT_EQ(PlaybackStatusOf(state), QString::fromLatin1(c.status));
    }
}

TEST(BehindLiveText, MinutesAndSecondsThenHours) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {-5, ""},
        {0, ""},
        {999, ""},
        {1000, "0:01 behind live"},
        {135'000, "2:15 behind live"},
        {3'599'999, "59:59 behind live"},
        {3'600'000, "1:00:00 behind live"},
        {3'735'000, "1:02:15 behind live"},
        {36'000'000, "10:00:00 behind live"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BehindLiveText(c.ms), QString::fromLatin1(c.text)) << c.ms;
}
