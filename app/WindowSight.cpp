#include "app/WindowSight.h"

#include "platform/X11Cover.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

TWindowSight::TWindowSight(QWidget& window, std::function<void(bool seen)> changed)
    : QObject(&window), FWindow(window), FChanged(std::move(changed)) {
    FCoverWatch = new platform::TCoverWatch(&window, [this] { update(); });
}

void TWindowSight::shown() {
    FEverShown = true;
    // A native window made anew comes with a QWindow of its own.
    if (QWindow* window = FWindow.windowHandle(); window != FWatchedWindow) {
        if (window)
            window->installEventFilter(this);
        FWatchedWindow = window;
    }
    FCoverWatch->watch();
    update();
}

void TWindowSight::flagsChanged() {
    FCoverWatch->watch();
}

bool TWindowSight::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the window handles the expose: what catches up is in its first paint.
    if (watched == FWatchedWindow && event->type() == QEvent::Expose) {
        if (FWatchedWindow->isExposed()) {
            FCoverWatch->watch(); // Qt may have set its own event mask again
            FCoverWatch->exposed();
        }
        update();
    }
    return QObject::eventFilter(watched, event);
}

bool TWindowSight::canBeSeen() const {
    if (!FEverShown)
        return true;
    const QWindow* window = FWindow.windowHandle();
    return FWindow.isVisible() && !FWindow.isMinimized() && window && window->isExposed() &&
           !FCoverWatch->covered();
}

void TWindowSight::update() {
    const bool seen = canBeSeen();
    if (seen == FSeen)
        return;
    FSeen = seen;
    FChanged(seen);
}
