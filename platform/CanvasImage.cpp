#include "platform/CanvasImage.h"

#include "platform/Mailbox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace platform {

TCanvasImage::TCanvasImage(int width, int height, QWidget* parent)
    : QWidget(parent), FRepaint(std::make_shared<TRepaint>()), FCanvas(width, height) {
    FRepaint->FOwner = this;
    FRepaint->FUiThread = std::this_thread::get_id();
    setFixedSize(width, height);
    // The picture covers the whole widget, so nothing needs erasing before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FCanvas.OnChange = [this] { requestRepaint(); };
}

TCanvasImage::~TCanvasImage() {
    FCanvas.OnChange = nullptr;
}

void TCanvasImage::requestRepaint() {
    // Only the part drawn on is repainted. The box grows until a paint has covered it, so
    // the requests of one batch of drawing add up to one rectangle, not to a region of
    // many (which would be painted and sent to the display piece by piece).
    if (std::this_thread::get_id() == FRepaint->FUiThread) {
        update(FCanvas.changedRect()); // the drawing thread: its lock is held, if any
        return;
    }
    // Many rectangles in a row make one request; the flag clears just before the
    // repaint is asked for, so drawing after that point asks again.
    if (FRepaint->FPosted.exchange(true, std::memory_order_acq_rel))
        return;
    std::weak_ptr<TRepaint> weak = FRepaint;
    post([weak] {
        const auto repaint = weak.lock();
        if (!repaint)
            return;
        repaint->FPosted.store(false, std::memory_order_release);
        TCanvasImage* image = repaint->FOwner;
        QRect changed;
        {
            std::lock_guard<TCanvas> guard(image->FCanvas);
            changed = image->FCanvas.changedRect();
        }
        if (!changed.isEmpty())
            image->update(changed);
    });
}

void TCanvasImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect shown = event->rect();
    std::lock_guard<TCanvas> guard(FCanvas);
    painter.drawImage(shown.topLeft(), FCanvas.image(), shown);
    FCanvas.releaseChanged(shown);
}

void TCanvasImage::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(this, event->button());
}

} // namespace platform
