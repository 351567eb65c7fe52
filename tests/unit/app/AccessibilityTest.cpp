// The skin for screen readers and keys: roles, names, actions, announcements, keys.
#include "app/Accessibility.h"
#include "app/Announcer.h"
#include "components/ThdTimer.h"
#include "components/UPlasmaForm.h"
#include "components/UrlLabel.h"
#include "platform/CanvasImage.h"
#include "platform/Image.h"
#include "playback/Volume.h"
#include "tests/unit/app/WindowFixture.h"
#include "visual/Analyser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {
using AccessibilityTest = WindowTest;
} // namespace

// ---------------------------------------------------------------- accessibility

// What a screen reader finds: each control by role and name, also the ON button that
// shows only under the pointer; its actions and the gauge's value work as presses do.
TEST_F(AccessibilityTest, TheSkinsControlsHaveRolesNamesActionsAndTheGaugeAValue) {
    auto& form = start();
    form.show();
    const struct {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    } parts[] = {{&form, QAccessible::Window, "Kestrova"},
                 {form.mainLayout().btnON, QAccessible::Button, "Play"},
                 {form.mainLayout().VolImg, QAccessible::Slider, "Volume"},
                 {form.mainLayout().btnMenu, QAccessible::ButtonMenu, "Menu"},
                 {form.mainLayout().lCzas, QAccessible::StatusBar, "Kestrova internet radio"},
                 {form.mainLayout().imgVisualizer, QAccessible::Graphic, "Spectrum analyser"}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(part.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), part.role);
        EXPECT_EQ(iface->text(QAccessible::Name), part.name);
        EXPECT_FALSE(iface->state().invisible);
    }

    fake::setCreateResult(7);
    fake::setActive(true);
    QAccessibleInterface* on = QAccessible::queryAccessibleInterface(form.mainLayout().btnON);
    on->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(form.mainLayout().lCzas)->text(QAccessible::Name),
        "Playing, 00:00");

    QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(form.mainLayout().VolImg);
    ASSERT_NE(gauge->valueInterface(), nullptr);
    EXPECT_EQ(gauge->valueInterface()->currentValue().toInt(), 5);
    gauge->valueInterface()->setCurrentValue(2);
    EXPECT_EQ(VolumeLevel, 2);
    EXPECT_EQ(fake::volumesSent().back(), 40u);
    EXPECT_EQ(form.mainLayout().VolMask->width(), VolumeMaskWidth());
    gauge->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(VolumeLevel, 3);
    gauge->valueInterface()->setCurrentValue(9); // beyond the top: the top
    EXPECT_EQ(VolumeLevel, 5);

    // The analyser says when it shows "No signal"; the About box's links are links.
    QAccessibleInterface* analyser =
        QAccessible::queryAccessibleInterface(form.mainLayout().imgVisualizer);
    NoSignalShown = true;
    EXPECT_EQ(analyser->text(QAccessible::Description), "No signal");
    NoSignalShown = false;
    EXPECT_EQ(analyser->text(QAccessible::Description), "");
    TvexUrlLabel link;
    link.setText(QStringLiteral("write to us"));
    link.setURLType(TUrlType::utMail);
    link.setURL(QStringLiteral("someone@example.org"));
    QAccessibleInterface* linkFace = QAccessible::queryAccessibleInterface(&link);
    EXPECT_EQ(linkFace->role(), QAccessible::Link);
    EXPECT_EQ(linkFace->text(QAccessible::Name), "write to us");
    EXPECT_EQ(linkFace->text(QAccessible::Description), "mailto:someone@example.org");
    EXPECT_EQ(linkFace->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
}

// One announcement per change of the readout's state; none for the banner's scrolling
// or the ticking time.
TEST_F(AccessibilityTest, TheReadoutAnnouncesEachChangeOfStateOnceAndNeverTheTicks) {
    auto& form = start();
    QStringList heard;
    QObject::connect(inside(form).Access, &TSkinAccess::readoutAnnounced,
                     [&](const QString& speech) { heard << speech; });
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            fake::setPlayedSeconds(float(i));
            form.StateTimerTimer();
        }
    };
    ticks(5); // the banner scrolls
    fake::setPlayedSeconds(0);
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    ticks(5);               // the time ticks
    fake::setActive(false); // the stream ended
    ticks(3);
    fake::setCreateResult(0);
    form.btnONClick();
    ticks(3);
    EXPECT_EQ(heard.join(" | ").toStdString(),
              "Connecting | Playing, 00:00 | Stopped | Connecting | Not available");
}

// A screen reader hears each new title once and T's words; nothing while none runs.
TEST_F(AccessibilityTest, AScreenReaderHearsEachNewTitleOnceAndTsWords) {
    auto& form = start();
    TAnnouncer& announcer = inside(form).Access->announcer();
    QStringList said;
    QObject::connect(&announcer, &TAnnouncer::said, [&](const QString& text) { said << text; });
    announcer.setScreenReaderRunning(true);
    const auto tick = [&](float seconds) {
        fake::setPlayedSeconds(seconds);
        form.StateTimerTimer();
    };
    QTest::keyClick(&form, Qt::Key_T);
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    tick(0);
    tick(1);
    QTest::keyClick(&form, Qt::Key_T);
    fake::setMeta("StreamTitle='Lark Trio - Dawn';");
    tick(2);
    tick(3); // the time ticks: the same title is not said again
    fake::setMeta(std::nullopt);
    tick(4); // a drop takes the title away, and the same one comes back: no new title
    fake::setMeta("StreamTitle='Lark Trio - Dawn';");
    tick(5);
    fake::setPlayedSeconds(83);
    QTest::keyClick(&form, Qt::Key_T);
    QTest::keyClick(&form, Qt::Key_T); // asked again, said again
    fake::setMeta("StreamTitle='Heron - Slow Water';");
    tick(84);
    fake::setActive(false); // the stream ended
    tick(85);
    QTest::keyClick(&form, Qt::Key_T);
    announcer.setScreenReaderRunning(false);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Moth Choir - Third';");
    tick(86);
    QTest::keyClick(&form, Qt::Key_T);
    EXPECT_EQ(said.join(" | ").toStdString(),
              "Kestrova internet radio | Playing, 00:01 | Lark Trio - Dawn | "
              "Lark Trio - Dawn, 01:23 | Lark Trio - Dawn, 01:23 | Heron - Slow Water | Stopped");
    // The window's description is what was said last (a screen reader reads it there).
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->text(QAccessible::Description),
              "Stopped");
}

// Keys on the skin do what the mouse does; the ON button's lit look marks keyboard use
// and goes when the mouse comes back.
TEST_F(AccessibilityTest, KeysOnTheSkinPlayStepTheVolumeAndOpenTheMenu) {
    auto& form = start();
    form.show();
    fake::setCreateResult(7);
    fake::setActive(true);
    EXPECT_FALSE(form.mainLayout().btnON->isVisible());
    QTest::keyClick(&form, Qt::Key_Space);
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_TRUE(form.mainLayout().btnON->isVisible()) << "the focus mark";
    EXPECT_TRUE(inside(form).Access->focusMarkShown());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int level;
    } steps[] = {{Qt::Key_Down, Qt::NoModifier, 4},
                 {Qt::Key_Down, Qt::NoModifier, 3},
                 {Qt::Key_Up, Qt::NoModifier, 4},
                 {Qt::Key_Minus, Qt::NoModifier, 3},
                 {Qt::Key_Plus, Qt::ShiftModifier, 4}};
    for (const auto& step : steps) {
        QTest::keyClick(&form, step.key, step.modifiers);
        EXPECT_EQ(VolumeLevel, step.level) << QKeySequence(step.key).toString().toStdString();
    }

    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_M, Qt::KeyboardModifiers(Qt::NoModifier)},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
          std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
        QTest::keyClick(&form, key, modifiers);
        EXPECT_TRUE(form.mainLayout().MenuMenu->isVisible())
            << QKeySequence(key).toString().toStdString();
        QTest::keyClick(form.mainLayout().MenuMenu, Qt::Key_Escape);
        EXPECT_FALSE(form.mainLayout().MenuMenu->isVisible());
    }
    QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(form.mainLayout().MenuMenu->isVisible()) << "Ctrl+M is not the menu's key";

    QTest::mouseMove(form.mainLayout().PlasmaForm1, QPoint(40, 45)); // the skin, no control
    EXPECT_FALSE(inside(form).Access->focusMarkShown());
    EXPECT_FALSE(form.mainLayout().btnON->isVisible()) << "the mouse's pictures again";
}

// While paused the readout's words say so, with how far behind live it stands; the change
// to paused and back is announced once each, and nothing while the pause goes on.
TEST_F(AccessibilityTest, ThePausedReadoutSaysSoAndThePauseIsAnnouncedOnceEachWay) {
    auto& form = start();
    QStringList heard;
    QObject::connect(inside(form).Access, &TSkinAccess::readoutAnnounced,
                     [&](const QString& speech) { heard << speech; });
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setPlayedSeconds(13);
    form.btnONClick();
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(form.mainLayout().lCzas);
    const struct {
        std::function<void()> act;
        DWORD behindMs;
        const char* words;
    } steps[] = {
        {[&] { QTest::keyClick(&form, Qt::Key_P); }, 0, "Paused, 00:13"},
        {[&] { form.StateTimerTimer(); }, 0, "Paused, 00:13"},
        {[&] { form.StateTimerTimer(); }, 135'000, "Paused, 2:15 behind live, 00:13"},
        {[&] { QTest::keyClick(&form, Qt::Key_P); }, 135'000, "Playing 2:15 behind live, 00:13"},
        {[&] { form.StateTimerTimer(); }, 0, "Playing, 00:13"},
    };
    for (const auto& step : steps) {
        fake::setBehindLive(step.behindMs);
        step.act();
        EXPECT_EQ(readout->text(QAccessible::Name), step.words);
    }
    EXPECT_EQ(heard.join(" | ").toStdString(),
              "Connecting | Playing, 00:13 | Paused, 00:13 | Playing 2:15 behind live, 00:13");
}
