// TPlasmaForm on a real top-level window: parent rules, sizing, the outline applied to
// the window, and dragging with input delivered through the window.
#include "components/UPlasmaForm.h"

#include "OutlineData.h"

#include <QBuffer>
#include <QFile>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace outline_data;
using platform::TShiftState;

namespace {

QImage skinPicture() {
    QImage picture(202, 122, QImage::Format_RGB32);
    picture.fill(qRgb(30, 35, 40));
    return picture;
}

void loadOutline(TPlasmaRegion& mask, const std::vector<TRegionRect>& rects) {
    QBuffer in;
    in.setData(block(regionData(rects)));
    in.open(QIODevice::ReadOnly);
    mask.readData(in);
}

// The main window's shape: a form with the skin component on it.
struct TSkinWindow {
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    TPlasmaForm* skin = new TPlasmaForm(form.get());

    TSkinWindow() {
        skin->setPicture(skinPicture());
        loadOutline(*skin->plasmaMask(), skinLikeOutline());
        skin->loaded();
    }
    QWindow* show(QPoint at = {300, 200}) {
        form->move(at);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form->windowHandle();
    }
};

QRegion regionOf(const std::vector<TRegionRect>& rects) {
    QRegion region;
    for (const auto& r : rects)
        region += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return region;
}

} // namespace

TEST(PlasmaForm, OnAFormRemovesTheFrameAndSizesItToThePicture) {
    TSkinWindow window;
    EXPECT_TRUE(window.form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.form->size(), QSize(202, 122));
    EXPECT_EQ(window.skin->geometry(), QRect(0, 0, 202, 122));
    EXPECT_TRUE(window.skin->moveable());
    EXPECT_EQ(window.skin->pressPosition(), QPoint(0, 0));
    window.show();
    EXPECT_TRUE(window.skin->isVisible());
    // An empty picture leaves the form's size alone; the form's size leads the skin's.
    window.skin->setPicture(QImage());
    EXPECT_EQ(window.form->size(), QSize(202, 122));
    window.form->resize(150, 100);
    EXPECT_EQ(window.skin->geometry(), QRect(0, 0, 150, 100));
}

TEST(PlasmaForm, ShippedSkinAndOutlineShapeTheWindow) {
    const QString skinFile = KESTROVA_SOURCE_DIR "/assets/skin.bmp";
    QFile outlineFile(KESTROVA_SOURCE_DIR "/assets/outline.rgn");
    if (!QFile::exists(skinFile) || !outlineFile.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the skin assets are not there yet";
    QWidget form;
    auto* skin = new TPlasmaForm(&form);
    skin->setPicture(QImage(skinFile));
    skin->plasmaMask()->readData(outlineFile);
    skin->loaded();
    EXPECT_EQ(form.size(), QSize(202, 122));
    EXPECT_EQ(form.mask().boundingRect(), QRect(QPoint(0, 0), QPoint(200, 111)));
    // The last column and the bottom ten rows are never part of the window.
    for (int y = 0; y < 122; ++y)
        EXPECT_FALSE(form.mask().contains(QPoint(201, y))) << y;
    for (int y = 112; y < 122; ++y)
        for (int x = 0; x < 202; ++x)
            ASSERT_FALSE(form.mask().contains(QPoint(x, y))) << x << "," << y;
    EXPECT_TRUE(form.mask().contains(QPoint(200, 0)));
}

TEST(PlasmaForm, PleaseDropOnAForm) {
    QWidget form;
    auto* panel = new QWidget(&form);
    auto* skin = new TPlasmaForm;
    try {
        skin->setParent(panel);
        FAIL() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Please Drop on a Form");
    }
    EXPECT_EQ(skin->parentWidget(), panel); // set before the failure; the panel owns it
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_THROW(TPlasmaForm{panel}, std::runtime_error);
}

TEST(PlasmaForm, AppliesTheOutlineToItsForm) {
    TSkinWindow window;
    const QRegion outline = regionOf(skinLikeOutline());
    EXPECT_EQ(window.form->mask(), outline);
    EXPECT_FALSE(window.form->mask().contains(QPoint(201, 0)));
    EXPECT_FALSE(window.form->mask().contains(QPoint(100, 112)));

    // Writing the own mask object applies it again, changing nothing else.
    window.form->clearMask();
    window.skin->setPlasmaMask(window.skin->plasmaMask());
    EXPECT_EQ(window.form->mask(), outline);
    window.skin->setPlasmaMask(window.skin->plasmaMask());
    EXPECT_EQ(window.form->mask(), outline);

    // Writing another mask copies it; the caller keeps its object.
    TPlasmaRegion other;
    other.setRegion(QRegion(0, 0, 50, 50));
    window.skin->setPlasmaMask(&other);
    EXPECT_NE(window.skin->plasmaMask(), &other);
    EXPECT_EQ(window.form->mask(), QRegion(0, 0, 50, 50));
    other.setRegion(QRegion(0, 0, 5, 5));
    EXPECT_EQ(window.skin->plasmaMask()->region(), QRegion(0, 0, 50, 50));

    // nullptr keeps the own mask and applies it; an empty mask gives the full rectangle.
    window.form->clearMask();
    window.skin->setPlasmaMask(nullptr);
    EXPECT_EQ(window.form->mask(), QRegion(0, 0, 50, 50));
    window.skin->plasmaMask()->setRegion(QRegion());
    window.skin->applyMask();
    EXPECT_TRUE(window.form->mask().isEmpty());
}

// A press on the skin, then moves of the pointer by screen displacements; the window
// follows only for exactly the left button.
struct TDragCase {
    const char* name;
    Qt::MouseButton button;
    Qt::MouseButton secondButton; // also pressed before the moves, NoButton for none
    Qt::KeyboardModifiers modifiers;
    bool moveable;
    bool follows;
};

void PrintTo(const TDragCase& c, std::ostream* os) {
    *os << c.name;
}

class PlasmaFormDrag : public ::testing::TestWithParam<TDragCase> {};

TEST_P(PlasmaFormDrag, MovesTheWindowByThePointersDisplacement) {
    const TDragCase& c = GetParam();
    TSkinWindow window;
    window.skin->setMoveable(c.moveable);
    QWindow* handle = window.show({300, 200});
    const QPoint start = window.form->pos();

    struct TSeen {
        TShiftState shift;
        QPoint local;
        QPoint formAt; // where the form stood when the event was raised
    };
    std::vector<TSeen> seen;
    window.skin->OnMouseMove = [&](QObject*, TShiftState shift, int x, int y) {
        seen.push_back({shift, {x, y}, window.form->pos()});
    };

    const QPoint pressAt(60, 30); // inside the outline, clear of every edge
    QTest::mousePress(handle, c.button, c.modifiers, pressAt);
    if (c.secondButton != Qt::NoButton)
        QTest::mousePress(handle, c.secondButton, c.modifiers, pressAt);
    seen.clear();
    const QPoint pressGlobal = start + pressAt;

    const std::vector<QPoint> pointer = {{7, 3}, {40, -25}, {41, -25}, {-55, 85}, {0, 0}};
    for (const QPoint& displacement : pointer) {
        const QPoint global = pressGlobal + displacement;
        const QPoint before = window.form->pos();
        QTest::mouseEvent(QTest::MouseMove, handle, Qt::NoButton, c.modifiers,
                          handle->mapFromGlobal(global));
        EXPECT_EQ(window.form->pos(), c.follows ? start + displacement : start)
            << "after moving the pointer by " << displacement.x() << "," << displacement.y();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().formAt, before); // raised before the drag step
        EXPECT_EQ(seen.back().local, global - before);
    }
    EXPECT_EQ(seen.size(), pointer.size()); // once for every move
    QTest::mouseRelease(handle, c.button, c.modifiers, handle->mapFromGlobal(QCursor::pos()));
    if (c.secondButton != Qt::NoButton)
        QTest::mouseRelease(handle, c.secondButton, c.modifiers,
                            handle->mapFromGlobal(QCursor::pos()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlasmaFormDrag,
    ::testing::Values(
        TDragCase{"Left", Qt::LeftButton, Qt::NoButton, {}, true, true},
        TDragCase{"LeftWithShift", Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier, true, false},
        TDragCase{"LeftWithCtrl", Qt::LeftButton, Qt::NoButton, Qt::ControlModifier, true, false},
        TDragCase{"LeftWithAlt", Qt::LeftButton, Qt::NoButton, Qt::AltModifier, true, false},
        TDragCase{"LeftAndRight", Qt::LeftButton, Qt::RightButton, {}, true, false},
        TDragCase{"LeftAndMiddle", Qt::LeftButton, Qt::MiddleButton, {}, true, false},
        TDragCase{"RightAlone", Qt::RightButton, Qt::NoButton, {}, true, false},
        TDragCase{"LeftNotMoveable", Qt::LeftButton, Qt::NoButton, {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlasmaForm, EveryPressRemembersItsPosition) {
    TSkinWindow window;
    QWindow* handle = window.show();
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(window.skin->pressPosition(), QPoint(50, 40));
    QTest::mouseClick(handle, Qt::RightButton, {}, QPoint(70, 20));
    EXPECT_EQ(window.skin->pressPosition(), QPoint(70, 20));
    QTest::mouseClick(handle, Qt::MiddleButton, Qt::ShiftModifier, QPoint(10, 90));
    EXPECT_EQ(window.skin->pressPosition(), QPoint(10, 90));
}
