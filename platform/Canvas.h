#pragma once
// An off-screen picture with the drawing state of a Windows device context.
//
// The canvas keeps its brush colour, pen colour, pen style and font (face and
// colour) as last set, across calls and across everyone who draws on it.
// Rectangle follows the Windows rule exactly:
//   solid pen: columns X1 .. X2-1 and rows Y1 .. Y2-1, the outer ring in the pen
//              colour and the inside in the brush colour;
//   clear pen: columns X1 .. X2-2 and rows Y1 .. Y2-2, all in the brush colour.
// Nothing is painted outside the picture, and an empty column or row range paints
// nothing (the coordinates are not swapped).
//
// Threads: the canvas does not lock by itself. Whoever draws while another thread
// may draw or copy the picture holds lock() around the settings and the drawing
// that uses them; the paint handler holds it while it copies. The canvas is a
// BasicLockable, so std::lock_guard<TCanvas> works.
//
// A drawing operation that gives some pixel another colour calls OnChange afterwards, on
// the drawing thread and with the caller's lock still held: it must not block and must
// not draw. One that leaves every pixel as it was (the same bar drawn again) calls
// nothing, so an unchanged picture costs no repaint.
//
// Fonts: "Terminal" stands for the Terminus bitmap font at its 12 px strike, drawn
// without antialiasing (cells of 6 x 12 pixels). Every face is used at 12 px.

#include <QFont>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// A Windows colour value: red in the low byte, then green, then blue.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return TColor(red) | (TColor(green) << 8) | (TColor(blue) << 16);
}

// What pixel() gives for a point outside the picture.
constexpr TColor clInvalid = 0xFFFFFFFF;

enum class TPenStyle : std::uint8_t { psSolid, psClear };

class TCanvas {
public:
    // width, height in pixels; the picture starts black.
    TCanvas(int width, int height);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    int width() const { return FImage.width(); }
    int height() const { return FImage.height(); }

    void lock() { FLock.lock(); }
    void unlock() { FLock.unlock(); }
    bool try_lock() { return FLock.try_lock(); }

    void setBrushColor(TColor color) { FBrushColor = color; }
    TColor brushColor() const { return FBrushColor; }
    void setPenColor(TColor color) { FPenColor = color; }
    TColor penColor() const { return FPenColor; }
    void setPenStyle(TPenStyle style) { FPenStyle = style; }
    TPenStyle penStyle() const { return FPenStyle; }
    void setFontName(std::string_view name);
    const std::string& fontName() const { return FFontName; }
    void setFontColor(TColor color) { FFontColor = color; }
    TColor fontColor() const { return FFontColor; }

    void Rectangle(int X1, int Y1, int X2, int Y2);
    // Extents of text in the current font, in pixels.
    int TextWidth(std::string_view text) const;
    int TextHeight(std::string_view text) const;
    // Text with its top left corner at (x, y), in the font colour on an opaque
    // background of the brush colour.
    void TextOut(int x, int y, std::string_view text);

    // The colour at (x, y), clInvalid outside the picture.
    TColor pixel(int x, int y) const;
    // The picture, for painting and inspection; hold the lock while another
    // thread may draw.
    const QImage& image() const { return FImage; }

    // Draws what draw draws as one operation: OnChange and the changed box see only the
    // pixels that differ afterwards from before, so a frame that paints over a part and
    // paints it back (a background, then the marker on it) changes nothing. Not nested.
    template <class Draw> void drawAsOne(Draw&& draw) {
        beginBatch();
        draw();
        endBatch();
    }

    // Called after each drawing operation that changed a pixel; see the top of this file.
    std::function<void()> OnChange;

    // The bounding box of the pixels changed since the box was last let go (empty when
    // none has), for repainting that part alone. Same locking as the drawing.
    QRect changedRect() const { return FChanged; }
    // Lets the box go once a repaint has covered it; a box that grew beyond shown stays.
    void releaseChanged(const QRect& shown) {
        if (shown.contains(FChanged))
            FChanged = QRect();
    }

private:
    // drawn: the pixels the operation changed, empty when none.
    void changed(const QRect& drawn) {
        if (drawn.isEmpty())
            return;
        if (FBatching) {
            FBatchDrawn |= drawn;
            return;
        }
        FChanged |= drawn;
        if (OnChange)
            OnChange();
    }
    void beginBatch();
    void endBatch();

    std::mutex FLock;
    QImage FImage;  // Format_RGB32, fixed size
    QRect FChanged; // see changedRect
    bool FBatching = false;
    QImage FBatchBefore; // the picture as the batch began
    QRect FBatchDrawn;   // what the batch's operations wrote over

    TColor FBrushColor = RGB(255, 255, 255);
    TColor FPenColor = RGB(0, 0, 0);
    TPenStyle FPenStyle = TPenStyle::psSolid;
    std::string FFontName;
    TColor FFontColor = RGB(0, 0, 0);
    QFont FFont; // derived from FFontName
};

} // namespace platform
