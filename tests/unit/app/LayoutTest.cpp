// Where the window opens (the placement's geometry against the skin's outline) and the
// menu the layout builds.
#include "app/OnScreenPosition.h"
#include "tests/unit/app/WindowFixture.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <gtest/gtest.h>

#include <climits>

namespace {
using LayoutTest = WindowTest;
} // namespace

TEST_F(LayoutTest, PositionsOffEveryScreenFallBackToThePrimaryScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    writeSettings("[Main]\nLeft=-100\nTop=-50\n");
    EXPECT_EQ(start().pos(), QPoint(-100, -50)) << "partly on a screen: applied as read";
    FForm.reset();
    writeSettings("[Main]\nLeft=" + std::to_string(screen.right() + 500) + "\nTop=20\n");
    EXPECT_EQ(start().pos(), screen.topLeft());
    FForm.reset();
    writeSettings("[Main]\nLeft=-400\nTop=0\n");
    EXPECT_EQ(start().pos(), screen.topLeft()) << "wholly left of the screen";
}

// What must lie on a screen is the window's outline: the skin's full width of 201 columns
// in its top 43 rows, narrowing below, a short strip in the middle of its lowest rows
// (111 the last), inside a 202 x 122 window whose last column and bottom 10 rows are cut
// away.
TEST_F(LayoutTest, PositionsAtTheEdgesOfTheScreenAndOfTheIntRange) {
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    const QRegion outline = start().mask();
    ASSERT_EQ(outline.boundingRect(), QRect(0, 0, 201, 112));
    FForm.reset();
    const struct {
        QPoint stored;
        bool kept; // else the screen's top left corner
    } cases[] = {
        {{s.x() + s.width() - 1, s.y()}, true}, // the outline's first column on the screen
        {{s.x() + s.width(), s.y()}, false},
        {{s.x() - 200, s.y() + s.height() - 1}, true}, // its last column, top row
        {{s.x() - 201, s.y()}, false},                 // only the cut-away last column
        {{s.x(), s.y() - 111}, true},                  // the middle strip of its last row
        {{s.x() + s.width() - 5, s.y() - 111}, false}, // that row's cut-away left end
        {{s.x(), s.y() - 112}, false},                 // only the cut-away bottom rows
        {{s.x() - 195, s.y() - 115}, false},           // only the cut-away corner
        {{s.x() - 202, s.y()}, false},
        {{INT_MAX, 0}, false},
        {{0, INT_MAX - 50}, false},
        {{INT_MAX, INT_MAX}, false},
        {{INT_MIN, INT_MIN}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.x() << ", " << c.stored.y());
        EXPECT_EQ(OnScreenPosition(c.stored, outline), c.kept ? c.stored : s.topLeft());
    }
    // The window opens at the top left from stored values at the ends of the int range,
    // and from one that leaves only the cut-away corner on the screen.
    for (const char* stored : {"Left=2147483647\nTop=0", "Left=0\nTop=2147483600",
                               "Left=-2147483648\nTop=-2147483648", "Left=-195\nTop=-115"}) {
        SCOPED_TRACE(stored);
        writeSettings(std::string("[Main]\n") + stored + "\n");
        EXPECT_EQ(start().pos(), s.topLeft());
        FForm.reset();
    }
}

// The popup menu is a window of its own with default settings: the desktop's menu font,
// whatever the skin's font.
TEST_F(LayoutTest, ThePopupMenuShowsTheDesktopsMenuFont) {
    const QFont saved = QApplication::font("QMenu");
    QFont desktopMenu(QStringLiteral("DejaVu Serif"));
    desktopMenu.setPointSize(14);
    QApplication::setFont(desktopMenu, "QMenu");
    auto& form = start();
    form.mainLayout()
        .MenuMenu->ensurePolished(); // as showing it does: class fonts apply from then on
    const QFont shown = form.mainLayout().MenuMenu->font();
    QApplication::setFont(saved, "QMenu");
    EXPECT_EQ(shown.family().toStdString(), desktopMenu.family().toStdString());
    EXPECT_EQ(shown.pointSize(), 14);
    EXPECT_NE(shown.pixelSize(), 11);
}
