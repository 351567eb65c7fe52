#pragma once
// An image control: a widget that shows its own off-screen canvas at 0,0, unscaled.
//
// The canvas has the widget's size and exists from construction on, before any
// worker draws on it. Drawing on the canvas (from any thread) asks for a repaint of
// the part drawn on (the canvas's changed box, let go once a paint covered it): from
// the UI thread directly, from other threads through the UI-thread mailbox, one
// request at a time until the UI thread has taken it. A request that arrives after
// the widget is gone does nothing. The paint handler copies the part it paints under
// the canvas lock; the picture covers the widget, so it paints opaque.
//
// The widget must outlive every thread that draws on its canvas.

#include "platform/Canvas.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class TCanvasImage : public QWidget {
    Q_OBJECT
public:
    // width, height in pixels: the fixed size of the widget and of its picture.
    TCanvasImage(int width, int height, QWidget* parent = nullptr);
    ~TCanvasImage() override;

    TCanvas& Canvas() { return FCanvas; }

    // Raised on the UI thread by a mouse press on the image.
    std::function<void(QObject* sender, Qt::MouseButton button)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Shared with the repaint requests in flight; they hold it weakly.
    struct TRepaint {
        TCanvasImage* FOwner;             // UI thread only
        std::atomic<bool> FPosted{false}; // a request is queued in the mailbox
        std::thread::id FUiThread;        // immutable
    };
    void requestRepaint(); // any thread

    std::shared_ptr<TRepaint> FRepaint;
    TCanvas FCanvas;
};

} // namespace platform
