/*
 * Shows a picture and turns Qt mouse events into calls of the owner's handlers. Single and double
 * presses meet in mouseDown, which arms or disarms a pending click; the left release then uses
 * that state up to decide whether OnClick runs. A new picture and a change of auto-size apply the
 * same sizing rule, which skips a null picture and so keeps the current size.
 */
#include "platform/Image.h"

#include <QMouseEvent>
#include <QPainter>

#include <optional>

namespace platform {

namespace {

std::optional<TMouseButton> buttonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return TMouseButton::mbLeft;
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        return std::nullopt;
    }
}

} // namespace

TShiftState TShiftState::fromQt(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    TShiftState shift;
    shift.ssShift = modifiers.testFlag(Qt::ShiftModifier);
    shift.ssAlt = modifiers.testFlag(Qt::AltModifier);
    shift.ssCtrl = modifiers.testFlag(Qt::ControlModifier);
    shift.ssLeft = buttons.testFlag(Qt::LeftButton);
    shift.ssRight = buttons.testFlag(Qt::RightButton);
    shift.ssMiddle = buttons.testFlag(Qt::MiddleButton);
    return shift;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

void TImage::setPicture(const QImage& value) {
    FPicture = value;
    if (FAutoSize && !FPicture.isNull())
        resize(FPicture.size());
    // Asked for explicitly because a resize to the same size repaints nothing.
    update();
    pictureChanged();
}

void TImage::setAutoSize(bool value) {
    // Setting true again does not undo a resize made from outside in the meantime.
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    if (FAutoSize && !FPicture.isNull())
        resize(FPicture.size());
}

QSize TImage::sizeHint() const {
    return FPicture.isNull() ? QWidget::sizeHint() : FPicture.size();
}

void TImage::paintEvent(QPaintEvent*) {
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, FPicture); // unscaled; the painter clips to our bounds
}

void TImage::mouseDown(QMouseEvent* event, bool isDouble) {
    event->accept();
    const auto button = buttonOf(event->button());
    if (!button)
        return;
    // Press, release, double-click press, release thus gives one OnClick, from the first release.
    if (*button == TMouseButton::mbLeft)
        FClickArmed = !isDouble;
    if (OnMouseDown) {
        // On a press, buttons() already includes the pressed button, so a left press arrives with
        // ssLeft set.
        TShiftState shift = TShiftState::fromQt(event->buttons(), event->modifiers());
        shift.ssDouble = isDouble;
        const QPoint at = event->position().toPoint();
        OnMouseDown(this, *button, shift, at.x(), at.y());
    }
}

void TImage::mousePressEvent(QMouseEvent* event) {
    mouseDown(event, false);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press of a double-click.
    mouseDown(event, true);
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (OnMouseMove) {
        const QPoint at = event->position().toPoint();
        OnMouseMove(this, TShiftState::fromQt(event->buttons(), event->modifiers()), at.x(),
                    at.y());
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Leaves the click armed: a right release while left is held does not cancel it.
    if (event->button() != Qt::LeftButton)
        return;
    // In a control 100 wide, x runs from 0 to 99; a release at 99.6 rounds to 100 and is no click.
    const bool click = FClickArmed && rect().contains(event->position().toPoint());
    FClickArmed = false;
    if (click && OnClick)
        OnClick(this);
}

} // namespace platform
