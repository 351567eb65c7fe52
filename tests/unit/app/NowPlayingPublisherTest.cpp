// What plays, told to the desktop: the tray tip, the bus's address and how far behind
// live.
#include "app/Mpris.h"
#include "components/ThdTimer.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"
#include "tests/unit/app/WindowFixture.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

namespace {
using NowPlayingPublisherTest = WindowTest;
} // namespace

// An address chosen while a connect is under way is kept for the next ON; the desktop's
// media controls are told the address that plays.
TEST_F(NowPlayingPublisherTest, TheDesktopIsToldTheAddressThatPlays) {
    auto& form = start();
    ASSERT_TRUE(inside(form).Mpris);
    std::atomic<bool> chosen{false};
    fake::setCreateHook([&](const char*) -> HSTREAM {
        while (!chosen) // "Open URL..." confirmed meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 7;
    });
    QTimer::singleShot(0, &form, [&] {
        StreamUrl = "http://next.example/";
        chosen = true;
    });
    fake::setActive(true);
    form.btnONClick();
    ASSERT_EQ(PlayerState, TPlayerState::psPlaying);
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).Mpris->state().url.toStdString(), DefaultStreamUrl());
    EXPECT_EQ(StreamUrl, "http://next.example/") << "kept for the next ON";
}

// The tip tells what plays while it plays: the engine's heard title, cleaned and elided;
// a title cleared by the station, a stream that ended and a failed connect take it away.
TEST_F(NowPlayingPublisherTest, TheTrayTipShowsTheHeardTitleWhileAStreamPlays) {
    auto& form = start();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle=' Kestrel Band - First\tLight\r\n';");
    form.btnONClick();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova\nKestrel Band - First Light");

    struct {
        std::optional<std::string> meta;
        bool active;
        QString tip;
    } const steps[] = {
        {"StreamTitle='" + std::string(70, 'x') + "';", true,
         "Kestrova\n" + QString(62, QLatin1Char('x')) + QChar(0x2026)},
        {"StreamTitle='';", true, "Kestrova"},
        {"StreamTitle='Night Owls - Second Song';", true, "Kestrova\nNight Owls - Second Song"},
        {std::nullopt, true, "Kestrova"},
        {"StreamTitle='Night Owls - Second Song';", true, "Kestrova\nNight Owls - Second Song"},
        {"StreamTitle='Night Owls - Second Song';", false, "Kestrova"}, // the stream ended
    };
    for (const auto& step : steps) {
        fake::setMeta(step.meta);
        fake::setActive(step.active);
        form.StateTimerTimer();
        EXPECT_EQ(inside(form).TrayIcon->toolTip(), step.tip) << step.meta.value_or("null");
    }

    fake::setActive(true);
    form.StateTimerTimer();
    ASSERT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova\nNight Owls - Second Song");
    fake::setCreateResult(0);
    form.btnONClick();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova") << "a failed connect";
    EXPECT_EQ(form.nowPlaying(), QString());
}

// Behind live: the tip's line after the title, the readout's accessible text and Back to
// live follow the engine's figure; Back to live, the keys Left and Right and the bus wind
// the place heard, and the bus may seek only while the memory holds more than 5 s.
TEST_F(NowPlayingPublisherTest, BehindLiveIsToldAndTheWayBackAndTheSeeksGoToTheEngine) {
    auto& form = start();
    form.show();
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Kestrel Band - First Light';");
    form.btnONClick();
    const TMpris& bus = *inside(form).Mpris;
    QAction* back = form.mainLayout().BackToLive1;
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(form.mainLayout().lCzas);
    const struct {
        DWORD behindMs;
        DWORD seekableMs;
        const char* tipLine; // "" for none
        bool canSeek;
    } states[] = {
        {0, 0, "", false},
        {999, 5000, "", false},
        {135'000, 5001, "2:15 behind live", true},
        {3'735'000, 1'800'000, "1:02:15 behind live", true},
    };
    for (const auto& st : states) {
        fake::setBehindLive(st.behindMs);
        fake::setSeekable(st.seekableMs);
        form.StateTimerTimer();
        const QString line = QString::fromLatin1(st.tipLine);
        EXPECT_EQ(inside(form).TrayIcon->toolTip(),
                  "Kestrova\nKestrel Band - First Light" + (line.isEmpty() ? "" : "\n" + line))
            << st.behindMs;
        EXPECT_EQ(readout->text(QAccessible::Name),
                  line.isEmpty() ? "Playing, 00:00" : "Playing " + line + ", 00:00");
        EXPECT_EQ(back->isEnabled(), !line.isEmpty()) << st.behindMs;
        EXPECT_EQ(bus.state().canSeek, st.canSeek) << st.seekableMs;
    }
    // A pause longer than the memory went on from its oldest audio: the tip says so.
    fake::setPauseOverran(true);
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(),
              "Kestrova\nKestrel Band - First Light\n"
              "1:02:15 behind live (the pause outlasted the memory)");
    fake::setPauseOverran(false);
    back->trigger();
    QTest::keyClick(&form, Qt::Key_Left);
    QTest::keyClick(&form, Qt::Key_Right);
    QTest::keyClick(&form, Qt::Key_Left, Qt::ShiftModifier); // not the key's
    bus.actions().seek(-30'000'000);
    EXPECT_EQ(fake::seeksSent(), (std::vector<int>{INT_MAX, -10'000, 10'000, -30'000}));
    bus.actions().stop();
    back->trigger();
    QTest::keyClick(&form, Qt::Key_Left);
    EXPECT_EQ(fake::seeksSent().size(), 4u) << "nothing plays";
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(bus.state().canSeek);
}
