#pragma once
// The image control: a widget that shows one picture and raises mouse events in the
// form the main window's handlers take them.
//
// The picture is painted at 0,0, unscaled, clipped to the control's bounds. Without a
// picture the control draws nothing (the parent shows through) and still takes the
// mouse. Moves arrive with and without a button held (mouse tracking on), and while a
// button pressed on the control is held the control keeps receiving the moves, even
// outside its bounds.
//
// Mouse events are taken by the control and not passed on to its parent widget.
// Presses of buttons other than left, right and middle raise nothing.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace platform {

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

// The keys and mouse buttons held when a mouse event happened. ssDouble marks the press
// that is the second click of a double-click.
struct TShiftState {
    bool ssShift = false;
    bool ssAlt = false;
    bool ssCtrl = false;
    bool ssLeft = false;
    bool ssRight = false;
    bool ssMiddle = false;
    bool ssDouble = false;

    bool operator==(const TShiftState&) const = default;

    // The one mapping from Qt's state: held buttons (left, right, middle) and the
    // Shift, Ctrl and Alt modifiers. Other buttons and modifiers are not represented.
    static TShiftState fromQt(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
};

class TImage : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TMouseEvent =
        std::function<void(QObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    using TMouseMoveEvent = std::function<void(QObject* sender, TShiftState shift, int x, int y)>;

    explicit TImage(QWidget* parent = nullptr);

    int Tag = 0; // free for the owner's state

    // A left press and release on the control, the release inside its bounds. The second
    // press of a double-click does not make a click.
    TNotifyEvent OnClick;
    // Every press of the left, right or middle button, x and y in the control's
    // coordinates. Raised also for the second press of a double-click (with ssDouble).
    TMouseEvent OnMouseDown;
    // Every move over the control, and every move while a button pressed on it is held.
    TMouseMoveEvent OnMouseMove;

    const QImage& picture() const { return FPicture; }
    void setPicture(const QImage& value);

    // When on, the control takes its picture's size (now and at every picture change).
    bool autoSize() const { return FAutoSize; }
    void setAutoSize(bool value);

    QSize sizeHint() const override;

protected:
    // Called after every picture change, once the control has sized itself.
    virtual void pictureChanged() {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void mouseDown(QMouseEvent* event, bool isDouble);

    QImage FPicture;
    bool FAutoSize = false;
    bool FClickArmed = false; // a left press that may still become a click
};

} // namespace platform
