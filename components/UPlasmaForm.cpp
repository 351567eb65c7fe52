#include "components/UPlasmaForm.h"

#include <QEvent>
#include <QMouseEvent>

#include <stdexcept>

namespace {

// Where a widget's position (what move() takes) lies on the screen: the frame's top left
// for a window, the widget's top left for a child.
QPoint originOnScreen(const QWidget* widget) {
    if (widget->isWindow() || !widget->parentWidget())
        return widget->pos();
    return widget->parentWidget()->mapToGlobal(widget->pos());
}

void moveOriginTo(QWidget* widget, QPoint onScreen) {
    if (widget->isWindow() || !widget->parentWidget())
        widget->move(onScreen);
    else
        widget->move(widget->parentWidget()->mapFromGlobal(onScreen));
}

} // namespace

TPlasmaForm::TPlasmaForm(QWidget* parent)
    : TImage(nullptr), FMask(std::make_unique<TPlasmaRegion>()) {
    setAutoSize(true);
    if (parent)
        setParent(parent);
}

TPlasmaForm::~TPlasmaForm() = default;

void TPlasmaForm::setParent(QWidget* parent) {
    if (QWidget* old = parentWidget())
        old->removeEventFilter(this);
    const bool explicitlyHidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    QWidget::setParent(parent);
    if (!parent)
        return;
    // Fill the parent's client area and follow its size.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    if (!explicitlyHidden)
        show(); // re-parenting hides a widget
    if (!parent->isWindow())
        throw std::runtime_error("Please Drop on a Form");
    // No frame, no caption. Changing the flags of a shown window re-creates and hides it,
    // so show it again then. (Qt has no per-form font scaling to switch off.)
    if (!parent->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        const bool wasVisible = parent->isVisible();
        parent->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible)
            parent->show();
    }
}

void TPlasmaForm::setPlasmaMask(const TPlasmaRegion* value) {
    if (value && value != FMask.get())
        FMask->assign(value);
    applyMask();
}

void TPlasmaForm::applyMask() {
    QWidget* form = parentWidget();
    if (!form)
        return;
    // Qt keeps its own copy of the region; ours stays for applying again and storing.
    if (FMask->isEmpty())
        form->clearMask();
    else
        form->setMask(FMask->region());
    form->repaint();
}

void TPlasmaForm::pictureChanged() {
    QWidget* form = parentWidget();
    if (!form || picture().isNull())
        return;
    form->resize(picture().size());
    setGeometry(form->rect());
}

void TPlasmaForm::rememberPress(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    FPressX = at.x();
    FPressY = at.y();
    if (QWidget* form = parentWidget())
        FDragOffset = event->globalPosition().toPoint() - originOnScreen(form);
}

void TPlasmaForm::mousePressEvent(QMouseEvent* event) {
    TImage::mousePressEvent(event);
    rememberPress(event); // whichever button was pressed
}

void TPlasmaForm::mouseDoubleClickEvent(QMouseEvent* event) {
    TImage::mouseDoubleClickEvent(event);
    rememberPress(event);
}

void TPlasmaForm::mouseMoveEvent(QMouseEvent* event) {
    TImage::mouseMoveEvent(event); // raises OnMouseMove first, also while dragging
    if (!FMoveable)
        return;
    if (platform::TShiftState::fromQt(event->buttons(), event->modifiers()) !=
        platform::TShiftState{.ssLeft = true})
        return;
    QWidget* form = parentWidget();
    if (!form)
        return;
    // From the global cursor, not from the event's local position: the window may not
    // yet stand where we last moved it, and a local delta then drifts.
    moveOriginTo(form, event->globalPosition().toPoint() - FDragOffset);
    form->repaint();
}

bool TPlasmaForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return TImage::eventFilter(watched, event);
}
