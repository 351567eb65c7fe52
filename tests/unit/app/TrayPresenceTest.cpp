// The player in the tray: what the icon's activations do to the window.
#include "app/TrayPresence.h"
#include "tests/unit/app/WindowFixture.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

namespace {
using TrayPresenceTest = WindowTest;
} // namespace

// A double-click brings a minimised window back; a single click does so only where the
// host is a StatusNotifierItem one (an XEmbed host's click is the first of a double-click);
// the context press opens the menu once the icon's own handler has returned, the window
// brought to the front first.
TEST_F(TrayPresenceTest, ActivationsBringTheWindowBackAndTheMenuOpensAfterTheHandler) {
    auto& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const bool notifierHost = inside(form).Tray->statusNotifierHost();

    form.setWindowState(Qt::WindowMinimized);
    form.WMTrayIcon(QSystemTrayIcon::Trigger);
    EXPECT_EQ(form.isMinimized(), !notifierHost);
    form.setWindowState(Qt::WindowMinimized);
    form.WMTrayIcon(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(form.isMinimized());

    form.setWindowState(Qt::WindowMinimized);
    QMenu* menu = form.mainLayout().MenuMenu;
    bool looked = false, shown = false, minimisedThen = true;
    // Looked at inside the menu's own event loop, once it shows.
    QObject probe;
    QObject::connect(menu, &QMenu::aboutToShow, &probe, [&] {
        QTimer::singleShot(0, &probe, [&] {
            looked = true;
            shown = menu->isVisible();
            minimisedThen = form.isMinimized();
            menu->close();
        });
    });
    form.WMTrayIcon(QSystemTrayIcon::Context);
    EXPECT_FALSE(menu->isVisible()) << "the menu ran inside the icon's handler";
    ASSERT_TRUE(QTest::qWaitFor([&] { return looked && !menu->isVisible(); }, 5000));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(minimisedThen);
    EXPECT_FALSE(menu->isVisible());
}
