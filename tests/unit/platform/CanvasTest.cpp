// The canvas against the Windows rectangle rule, its text and colours, and the image
// control that shows it.
#include "platform/CanvasImage.h"
#include "platform/Mailbox.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using platform::RGB;
using platform::TCanvas;
using platform::TColor;
using platform::TPenStyle;

namespace {

constexpr TColor kGround = RGB(1, 2, 3);
constexpr TColor kBrush = RGB(200, 10, 20);
constexpr TColor kPen = RGB(5, 150, 250);

// One character per pixel: '.' ground, '#' brush, 'o' pen, '?' anything else.
std::vector<std::string> picture(const TCanvas& canvas) {
    std::vector<std::string> rows;
    for (int y = 0; y < canvas.height(); ++y) {
        std::string row;
        for (int x = 0; x < canvas.width(); ++x) {
            const TColor c = canvas.pixel(x, y);
            row += c == kGround ? '.' : c == kBrush ? '#' : c == kPen ? 'o' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

void fill(TCanvas& canvas, TColor color) {
    canvas.setPenStyle(TPenStyle::psSolid);
    canvas.setBrushColor(color);
    canvas.setPenColor(color);
    canvas.Rectangle(0, 0, canvas.width(), canvas.height());
}

struct TRectCase {
    const char* name;
    TPenStyle style;
    struct {
        int X1, Y1, X2, Y2;
    } at;
    std::vector<std::string> expected; // 8 x 6
};

const TRectCase kRectCases[] = {
    {"solid",
     TPenStyle::psSolid,
     {1, 1, 5, 4},
     {"........", //
      ".oooo...", //
      ".o##o...", //
      ".oooo...", //
      "........", //
      "........"}},
    {"clear drops the right column and the bottom row",
     TPenStyle::psClear,
     {1, 1, 5, 4},
     {"........", //
      ".###....", //
      ".###....", //
      "........", //
      "........", //
      "........"}},
    {"solid one column wide is all outline",
     TPenStyle::psSolid,
     {2, 1, 3, 5},
     {"........", //
      "..o.....", //
      "..o.....", //
      "..o.....", //
      "..o.....", //
      "........"}},
    {"solid three by three has one inside pixel",
     TPenStyle::psSolid,
     {4, 2, 7, 5},
     {"........", //
      "........", //
      "....ooo.", //
      "....o#o.", //
      "....ooo.", //
      "........"}},
    {"solid partly above and left: the outline there is cut off",
     TPenStyle::psSolid,
     {-2, -1, 3, 3},
     {"##o.....", //
      "##o.....", //
      "ooo.....", //
      "........", //
      "........", //
      "........"}},
    {"solid partly below and right",
     TPenStyle::psSolid,
     {5, 3, 10, 9},
     {"........", //
      "........", //
      "........", //
      ".....ooo", //
      ".....o##", //
      ".....o##"}},
    {"clear partly outside",
     TPenStyle::psClear,
     {6, 4, 20, 20},
     {"........", //
      "........", //
      "........", //
      "........", //
      "......##", //
      "......##"}},
    {"clear whole picture leaves the last column and row",
     TPenStyle::psClear,
     {0, 0, 8, 6},
     {"#######.", //
      "#######.", //
      "#######.", //
      "#######.", //
      "#######.", //
      "........"}},
    {"clear two rows past the bottom leaves only the last column",
     TPenStyle::psClear,
     {0, 0, 8, 8},
     {"#######.", //
      "#######.", //
      "#######.", //
      "#######.", //
      "#######.", //
      "#######."}},
    {"clear one column wide is empty",
     TPenStyle::psClear,
     {3, 1, 4, 5},
     {"........", "........", "........", "........", "........", "........"}},
    {"solid with X1 = X2 is empty",
     TPenStyle::psSolid,
     {3, 1, 3, 5},
     {"........", "........", "........", "........", "........", "........"}},
    {"reversed corners are not swapped",
     TPenStyle::psSolid,
     {5, 4, 1, 1},
     {"........", "........", "........", "........", "........", "........"}},
    {"wholly outside",
     TPenStyle::psSolid,
     {-5, -5, 0, 0},
     {"........", "........", "........", "........", "........", "........"}},
    {"extreme coordinates",
     TPenStyle::psClear,
     {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX},
     {"........", "........", "........", "........", "........", "........"}},
};

} // namespace

TEST(Canvas, RectangleFollowsTheWindowsRule) {
    for (const TRectCase& c : kRectCases) {
        SCOPED_TRACE(c.name);
        TCanvas canvas(8, 6);
        fill(canvas, kGround);
        canvas.releaseChanged(QRect(0, 0, 8, 6));
        int changes = 0;
        canvas.OnChange = [&] { ++changes; };
        canvas.setPenStyle(c.style);
        canvas.setBrushColor(kBrush);
        canvas.setPenColor(kPen);
        canvas.Rectangle(c.at.X1, c.at.Y1, c.at.X2, c.at.Y2);
        EXPECT_EQ(picture(canvas), c.expected);
        // Only pixels that took another colour count: the box is theirs, and a rectangle
        // that changed none asks for nothing.
        QRect expectedBox;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                if (c.expected[y][x] != '.')
                    expectedBox |= QRect(x, y, 1, 1);
        EXPECT_EQ(canvas.changedRect(), expectedBox);
        EXPECT_EQ(changes, expectedBox.isEmpty() ? 0 : 1);
        // The same rectangle again writes what is there already.
        canvas.releaseChanged(QRect(0, 0, 8, 6));
        canvas.Rectangle(c.at.X1, c.at.Y1, c.at.X2, c.at.Y2);
        EXPECT_EQ(picture(canvas), c.expected);
        EXPECT_TRUE(canvas.changedRect().isEmpty());
        EXPECT_EQ(changes, expectedBox.isEmpty() ? 0 : 1);
    }
}

// A rectangle over one drawn before in the same colour changes only what it adds.
TEST(Canvas, OnlyThePixelsThatChangeCountAsDrawn) {
    TCanvas canvas(8, 6);
    fill(canvas, kGround);
    canvas.setPenStyle(TPenStyle::psClear);
    canvas.setBrushColor(kBrush);
    canvas.Rectangle(2, 2, 6, 5); // columns 2 .. 4, rows 2 .. 3
    canvas.releaseChanged(QRect(0, 0, 8, 6));
    int changes = 0;
    canvas.OnChange = [&] { ++changes; };
    canvas.setBrushColor(kBrush);
    canvas.Rectangle(2, 2, 7, 5); // one column more on the right
    EXPECT_EQ(canvas.changedRect(), QRect(5, 2, 1, 2));
    EXPECT_EQ(changes, 1);
}

TEST(Canvas, ColoursAreWindowsValuesAndSettingsStay) {
    EXPECT_EQ(RGB(30, 35, 40), 0x28231Eu); // red in the low byte
    TCanvas canvas(4, 4);
    canvas.setBrushColor(RGB(30, 35, 40));
    canvas.setPenStyle(TPenStyle::psClear);
    canvas.Rectangle(0, 0, 5, 5);
    EXPECT_EQ(canvas.image().format(), QImage::Format_RGB32);
    EXPECT_EQ(canvas.image().pixel(1, 1), qRgb(30, 35, 40));
    EXPECT_EQ(canvas.pixel(3, 3), RGB(30, 35, 40));
    EXPECT_EQ(canvas.pixel(4, 0), platform::clInvalid);
    // Drawing changes none of the settings.
    EXPECT_EQ(canvas.penStyle(), TPenStyle::psClear);
    EXPECT_EQ(canvas.brushColor(), RGB(30, 35, 40));
}

TEST(Canvas, TerminalIsTheTwelvePixelBitmapFont) {
    TCanvas canvas(91, 26);
    canvas.setFontName("Terminal");
    EXPECT_EQ(canvas.TextWidth("No signal"), 54);
    EXPECT_EQ(canvas.TextWidth("#"), 6);
    EXPECT_EQ(canvas.TextHeight("#"), 12);
}

TEST(Canvas, TextOutIsOpaqueInTheBrushColourAndStaysInItsCell) {
    TCanvas canvas(91, 26);
    fill(canvas, kGround);
    canvas.setFontName("Terminal");
    canvas.setFontColor(kPen);
    canvas.setBrushColor(kBrush);
    canvas.TextOut(18, 7, "No signal");
    int textPixels = 0;
    for (int y = 0; y < 26; ++y) {
        for (int x = 0; x < 91; ++x) {
            const TColor c = canvas.pixel(x, y);
            const bool inCell = x >= 18 && x < 18 + 54 && y >= 7 && y < 7 + 12;
            if (!inCell) {
                ASSERT_EQ(c, kGround) << x << "," << y;
                continue;
            }
            // No antialiasing: only the two colours.
            ASSERT_TRUE(c == kBrush || c == kPen) << x << "," << y;
            textPixels += c == kPen;
        }
    }
    EXPECT_GT(textPixels, 60);
    // The last cell column and the top row of the cell are background in Terminus.
    EXPECT_EQ(canvas.pixel(18, 7), kBrush);
    // The cell is what changed; the same text again over it changes nothing.
    EXPECT_EQ(canvas.changedRect() & QRect(18, 7, 54, 12), QRect(18, 7, 54, 12));
    canvas.releaseChanged(canvas.image().rect());
    int changes = 0;
    canvas.OnChange = [&] { ++changes; };
    canvas.TextOut(18, 7, "No signal");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(canvas.changedRect().isEmpty());
}

namespace {

// Serves events until done() or a few seconds have passed.
template <class Done> bool serveUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class TCountingImage : public platform::TCanvasImage {
public:
    using TCanvasImage::TCanvasImage;
    int FPaints = 0;
    QRegion FPainted; // what the paints since the last clear covered

protected:
    void paintEvent(QPaintEvent* event) override {
        ++FPaints;
        FPainted += event->region();
        TCanvasImage::paintEvent(event);
    }
};

} // namespace

TEST(CanvasImage, ShowsItsPictureAndRepaintsAfterAnotherThreadDraws) {
    TCountingImage image(91, 26);
    EXPECT_EQ(image.size(), QSize(91, 26));
    EXPECT_EQ(image.Canvas().width(), 91);
    image.show();
    ASSERT_TRUE(serveUntil([&] { return image.FPaints > 0; }));
    const int before = image.FPaints;

    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            std::lock_guard<TCanvas> guard(image.Canvas());
            image.Canvas().setBrushColor(kBrush);
            image.Canvas().setPenColor(kBrush);
            image.Canvas().Rectangle(0, 0, 91, 26);
        }
    });
    worker.join();
    ASSERT_TRUE(serveUntil([&] { return image.FPaints > before; }));
    const QImage shown = image.grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(200, 10, 20));
    EXPECT_EQ(shown.pixel(90, 25), qRgb(200, 10, 20));
}

// Only the part drawn on is painted again: from another thread (the idle animation's
// blocks) as one rectangle around all that was drawn since the last paint; from the UI
// thread (the analyser) likewise, however many rectangles a tick draws.
TEST(CanvasImage, RepaintsOnlyThePartDrawnOn) {
    TCountingImage image(91, 26);
    image.show();
    ASSERT_TRUE(serveUntil([&] { return image.FPaints > 0; }));
    auto draw = [&](QRect r) {
        std::lock_guard<TCanvas> guard(image.Canvas());
        image.Canvas().setBrushColor(kBrush);
        image.Canvas().setPenColor(kBrush);
        image.Canvas().Rectangle(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    };
    struct {
        bool fromWorker;
        std::vector<QRect> drawn;
        QRect painted;
    } const cases[] = {
        {true, {QRect(9, 23, 5, 1)}, QRect(9, 23, 5, 1)},
        {true, {QRect(9, 25, 5, 1), QRect(16, 23, 5, 1)}, QRect(9, 23, 12, 3)},
        {false,
         {QRect(2, 3, 4, 23), QRect(2, 0, 6, 2), QRect(86, 20, 10, 10)},
         QRect(2, 0, 89, 26)},
    };
    for (const auto& c : cases) {
        image.FPainted = QRegion();
        const int before = image.FPaints;
        if (c.fromWorker) {
            std::thread worker([&] {
                for (const QRect& r : c.drawn)
                    draw(r);
            });
            worker.join();
        } else {
            for (const QRect& r : c.drawn)
                draw(r);
        }
        ASSERT_TRUE(serveUntil([&] { return image.FPaints > before; }));
        // Any further paint it asked for.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
             std::chrono::steady_clock::now() < end;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(image.FPainted, QRegion(c.painted)) << c.painted.x() << "," << c.painted.y();
        EXPECT_EQ(image.grab().toImage().pixel(c.drawn[0].topLeft()), qRgb(200, 10, 20));
    }
}

TEST(CanvasImage, ARepaintRequestAfterTheImageIsGoneDoesNothing) {
    auto* image = new platform::TCanvasImage(91, 26);
    std::thread worker([image] {
        std::lock_guard<TCanvas> guard(image->Canvas());
        image->Canvas().Rectangle(0, 0, 10, 10);
    });
    worker.join();
    delete image;
    platform::TMailbox::instance()->drain(); // runs the request; ASan sees any stale use
}

TEST(CanvasImage, MouseDownReportsSenderAndButton) {
    platform::TCanvasImage image(91, 26);
    QObject* sender = nullptr;
    Qt::MouseButton button = Qt::NoButton;
    image.OnMouseDown = [&](QObject* s, Qt::MouseButton b) {
        sender = s;
        button = b;
    };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&image, &press);
    EXPECT_EQ(sender, &image);
    EXPECT_EQ(button, Qt::RightButton);
}
