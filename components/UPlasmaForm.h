#pragma once
// The skin image: shows the skin picture, sizes its form to the picture, cuts the form
// to the outline kept in its mask, and drags the form with the left button.
//
// The parent must be a form, which here means a top-level window (QWidget::isWindow()).
// On a form the component removes the frame and fills the client area; whenever its
// picture changes, the form's client area takes the picture's size.
//
// Dragging: a move with exactly the left button held (no other button, none of Shift,
// Ctrl, Alt) moves the form to (global cursor - offset taken at the last press), so the
// form follows the pointer's displacement since the press. OnMouseMove is raised for
// every move, before the drag step.
//
// UI thread only.

#include "components/UPlasmaEd.h"
#include "platform/Image.h"

#include <QPoint>

#include <memory>

class TPlasmaForm : public platform::TImage {
    Q_OBJECT
public:
    // With a parent given, fails like setParent() (and the component is not created).
    explicit TPlasmaForm(QWidget* parent = nullptr);
    ~TPlasmaForm() override;

    // The parent change. The parent is set first; a parent that is not a form then fails
    // with std::runtime_error "Please Drop on a Form" and the component stays on it. Use
    // this, not QWidget::setParent, which bypasses the check.
    void setParent(QWidget* parent);

    // The Mask property: reading gives the component's own mask object; writing copies
    // the given mask's region into it (unless it is the own object or nullptr) and then
    // applies the mask in any case.
    TPlasmaRegion* plasmaMask() { return FMask.get(); }
    void setPlasmaMask(const TPlasmaRegion* value);

    bool moveable() const { return FMoveable; }
    void setMoveable(bool value) { FMoveable = value; }

    // The form's outline becomes the mask's region; an empty mask gives the form back its
    // full rectangle.
    void applyMask();
    // Called by the form once the component's stored settings (picture, mask data) are
    // in place: applies the mask.
    void loaded() { applyMask(); }

    // The position of the last press of any button, in the component's coordinates;
    // starts at 0,0.
    QPoint pressPosition() const { return {FPressX, FPressY}; }

protected:
    void pictureChanged() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rememberPress(QMouseEvent* event);

    bool FMoveable = true;
    int FPressX = 0;
    int FPressY = 0;
    QPoint FDragOffset; // global press position minus the parent's origin, both global
    std::unique_ptr<TPlasmaRegion> FMask;
};
