// TImage: painting, sizing and the mouse events, with input delivered through the
// window the way the window system delivers it (child picked under the pointer, the
// pressed control keeping the moves while the button is held).
#include "platform/Image.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using platform::TImage;
using platform::TMouseButton;
using platform::TShiftState;

namespace {

// A picture whose every pixel is distinct, so an offset or a scale shows.
QImage patternPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(10 * x, 10 * y, 200));
    return picture;
}

struct THost {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    THost() {
        window->resize(100, 80);
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::red);
        window->setPalette(palette);
    }
    QWindow* show() {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window->windowHandle();
    }
};

struct TDown {
    TMouseButton button;
    TShiftState shift;
    int x, y;
};
struct TMove {
    TShiftState shift;
    int x, y;
};

// Records what an image raises.
struct TEventLog {
    int clicks = 0;
    std::vector<TDown> downs;
    std::vector<TMove> moves;

    void attach(TImage& image) {
        image.OnClick = [this, &image](QObject* sender) {
            EXPECT_EQ(sender, &image);
            ++clicks;
        };
        image.OnMouseDown = [this, &image](QObject* sender, TMouseButton button, TShiftState shift,
                                           int x, int y) {
            EXPECT_EQ(sender, &image);
            downs.push_back({button, shift, x, y});
        };
        image.OnMouseMove = [this, &image](QObject* sender, TShiftState shift, int x, int y) {
            EXPECT_EQ(sender, &image);
            moves.push_back({shift, x, y});
        };
    }
};

} // namespace

TEST(Image, PaintsItsPictureAtTheOriginUnscaledAndClipped) {
    THost host;
    auto* image = new TImage(host.window.get());
    image->setGeometry(10, 10, 8, 6);
    const QImage picture = patternPicture(16, 16);
    image->setPicture(picture);
    auto* empty = new TImage(host.window.get()); // no picture: the parent shows through
    empty->setGeometry(40, 10, 8, 6);
    host.show();
    const QImage shot = host.window->grab().toImage();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(shot.pixel(10 + x, 10 + y), picture.pixel(x, y)) << x << "," << y;
    // Nothing beyond the control's bounds, nothing where there is no picture.
    EXPECT_EQ(shot.pixel(18, 10), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(10, 16), qRgb(255, 0, 0));
    for (int x = 40; x < 48; ++x)
        EXPECT_EQ(shot.pixel(x, 12), qRgb(255, 0, 0));
}

TEST(Image, AutoSizeTakesThePicturesSize) {
    TImage image;
    image.resize(5, 5);
    image.setPicture(patternPicture(20, 13));
    EXPECT_EQ(image.size(), QSize(5, 5)); // off: the bounds stay
    image.setAutoSize(true);
    EXPECT_EQ(image.size(), QSize(20, 13)); // switching on sizes at once
    image.setPicture(patternPicture(51, 41));
    EXPECT_EQ(image.size(), QSize(51, 41));
    image.setPicture(QImage());
    EXPECT_EQ(image.size(), QSize(51, 41)); // no picture: nothing to size to
}

TEST(Image, RaisesPressMoveAndClickForTheControlUnderThePointer) {
    THost host;
    auto* below = new TImage(host.window.get());
    below->setGeometry(10, 10, 20, 20);
    below->setPicture(patternPicture(20, 20));
    auto* image = new TImage(host.window.get()); // above `below`, without a picture
    image->setGeometry(10, 10, 20, 20);
    TEventLog belowLog, log;
    belowLog.attach(*below);
    log.attach(*image);
    QWindow* window = host.show();

    // A move without a button held arrives, with the modifiers held.
    QTest::mouseEvent(QTest::MouseMove, window, Qt::NoButton, Qt::ShiftModifier, QPoint(13, 14));
    ASSERT_FALSE(log.moves.empty());
    EXPECT_EQ(log.moves.back().shift, TShiftState{.ssShift = true});
    EXPECT_EQ(log.moves.back().x, 3);
    EXPECT_EQ(log.moves.back().y, 4);

    // Left press and release inside: one press, one click.
    QTest::mousePress(window, Qt::LeftButton, Qt::ControlModifier, QPoint(15, 16));
    ASSERT_EQ(log.downs.size(), 1u);
    EXPECT_EQ(log.downs[0].button, TMouseButton::mbLeft);
    EXPECT_EQ(log.downs[0].shift, (TShiftState{.ssCtrl = true, .ssLeft = true}));
    EXPECT_EQ(log.downs[0].x, 5);
    EXPECT_EQ(log.downs[0].y, 6);
    EXPECT_EQ(log.clicks, 0); // a click is made by the release
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(15, 16));
    EXPECT_EQ(log.clicks, 1);

    // The pressed control keeps the moves outside its bounds; a release there is no click.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(15, 16));
    QTest::mouseMove(window, QPoint(60, 50));
    EXPECT_EQ(log.moves.back().shift, TShiftState{.ssLeft = true});
    EXPECT_EQ(log.moves.back().x, 50);
    EXPECT_EQ(log.moves.back().y, 40);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_EQ(log.clicks, 1);

    // Right and middle presses are raised, and never click.
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(15, 16));
    QTest::mouseClick(window, Qt::MiddleButton, {}, QPoint(15, 16));
    ASSERT_EQ(log.downs.size(), 4u);
    EXPECT_EQ(log.downs[2].button, TMouseButton::mbRight);
    EXPECT_EQ(log.downs[2].shift, TShiftState{.ssRight = true});
    EXPECT_EQ(log.downs[3].button, TMouseButton::mbMiddle);
    EXPECT_EQ(log.downs[3].shift, TShiftState{.ssMiddle = true});
    EXPECT_EQ(log.clicks, 1);

    // The control below never saw anything.
    EXPECT_TRUE(belowLog.downs.empty());
    EXPECT_TRUE(belowLog.moves.empty());
    EXPECT_EQ(belowLog.clicks, 0);
}

TEST(Image, DoubleClickRaisesTwoPressesAndOneClick) {
    THost host;
    auto* image = new TImage(host.window.get());
    image->setGeometry(10, 10, 20, 20);
    TEventLog log;
    log.attach(*image);
    QWindow* window = host.show();
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(15, 15));
    ASSERT_EQ(log.downs.size(), 2u);
    EXPECT_FALSE(log.downs[0].shift.ssDouble);
    EXPECT_TRUE(log.downs[1].shift.ssDouble);
    EXPECT_EQ(log.downs[1].button, TMouseButton::mbLeft);
    EXPECT_EQ(log.clicks, 1);
}
