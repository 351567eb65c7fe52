#include "platform/CanvasImage.h"

#include "platform/Mailbox.h"

#include <QMouseEvent>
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
    if (std::this_thread::get_id() == FRepaint->FUiThread) {
        update();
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
        repaint->FOwner->update();
    });
}

void TCanvasImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard<TCanvas> guard(FCanvas);
    painter.drawImage(0, 0, FCanvas.image());
}

void TCanvasImage::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(this, event->button());
}

} // namespace platform
