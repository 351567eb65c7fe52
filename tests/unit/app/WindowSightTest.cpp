// Drawing only what is seen: the displays rest while the window is minimised and catch up
// when it is restored.
#include "components/ThdTimer.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"
#include "playback/StatusReadout.h"
#include "tests/unit/app/WindowFixture.h"
#include "visual/Analyser.h"

#include <QAccessibleWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {
using WindowSightTest = WindowTest;
} // namespace

// Minimised, the window draws nothing and asks the engine for no spectrum, while the
// state is still followed; restored, the readout and the analyser show at once what they
// would have shown had they kept drawing.
TEST_F(WindowSightTest, MinimisedTheDisplaysRestAndRestoredTheyShowWhatTheyWouldHave) {
    auto& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    step(150); // the banner's first step
    ASSERT_NE(form.mainLayout().lCzas->text(), "Tarvik");

    // Idle: the banner stands still on the screen, and its place goes on.
    const int tag = form.mainLayout().StateTimer->Tag;
    const QString shown = form.mainLayout().lCzas->text();
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(form.seen());
    step(1600);
    EXPECT_EQ(form.mainLayout().lCzas->text(), shown);
    EXPECT_EQ(form.mainLayout().StateTimer->Tag, tag);
    form.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    EXPECT_EQ((form.mainLayout().StateTimer->Tag - tag + 60) % 60, 1600 / 150);
    EXPECT_EQ(form.mainLayout().lCzas->text().toStdString(),
              BannerText().substr(std::max(form.mainLayout().StateTimer->Tag - 1, 0), 4));

    // Playing: no spectrum is fetched; a heard title and the stream's end still reach the
    // tray tip, once a second.
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    ASSERT_EQ(PlayerState, TPlayerState::psPlaying);
    step(50);
    ASSERT_GT(fake::getDataCalls(), 0);
    form.setWindowState(Qt::WindowMinimized);
    const int fetched = fake::getDataCalls();
    fake::setMeta("StreamTitle='Night Owls - Second Song';");
    step(999);
    EXPECT_EQ(inside(form).TrayIcon->toolTip().toStdString(), "Kestrova")
        << "the unseen pace is a second";
    step(1);
    EXPECT_EQ(inside(form).TrayIcon->toolTip().toStdString(), "Kestrova\nNight Owls - Second Song");
    fake::setActive(false);
    step(1000);
    EXPECT_EQ(inside(form).TrayIcon->toolTip().toStdString(), "Kestrova");
    EXPECT_EQ(fake::getDataCalls(), fetched) << "a spectrum fetched for a window no one sees";
    EXPECT_FALSE(NoSignalShown);
    EXPECT_NE(form.mainLayout().lCzas->text(), "00:00") << "the readout was drawn while unseen";

    form.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    EXPECT_TRUE(NoSignalShown) << "the stream that ended unseen shows 'No signal'";
    EXPECT_EQ(form.mainLayout().lCzas->text(), "00:00");
    EXPECT_EQ(form.mainLayout().StateTimer->interval(), 200u);
    EXPECT_TRUE(form.mainLayout().VisTimer->enabled());
}
