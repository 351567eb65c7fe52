/*
 * Turns the X server's visibility events for one window into a covered flag and a callback when it
 * changes. watch() records the native window id and adds the event to its mask; the native event
 * filter then matches incoming events against that id, and both it and exposed() pass their result
 * through set().
 */
#include "platform/X11Cover.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <xcb/xcb.h>

namespace platform {

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

TCoverWatch::TCoverWatch(QWidget* window, std::function<void()> changed)
    : QObject(window), FWindow(window), FChanged(std::move(changed)) {
    if (x11Connection())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

TCoverWatch::~TCoverWatch() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void TCoverWatch::watch() {
    xcb_connection_t* c = x11Connection();
    if (!c || !FWindow->testAttribute(Qt::WA_WState_Created))
        return;
    const auto id = static_cast<xcb_window_t>(FWindow->winId());
    // The event mask is this client's own for the window, Qt's until now: it is added to.
    auto* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    if (!attributes)
        return;
    const std::uint32_t mask = attributes->your_event_mask;
    std::free(attributes);
    // Stored before the mask test, so the id of a re-created window is matched even when its mask
    // already holds the bit.
    FWatched = id;
    if (mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)
        return;
    const std::uint32_t wanted = mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &wanted);
    xcb_flush(c);
}

void TCoverWatch::exposed() {
    set(false);
}

void TCoverWatch::set(bool covered) {
    if (covered == FCovered)
        return;
    // Set before the callback runs, so covered() already gives the new value inside it.
    FCovered = covered;
    if (FChanged)
        FChanged();
}

bool TCoverWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (FWatched == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by a client: without the mask, 0x8F would not match
    // VisibilityNotify, 0x0F.
    if ((event->response_type & 0x7F) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
    if (notify->window == FWatched)
        set(notify->state == XCB_VISIBILITY_FULLY_OBSCURED);
    return false; // Qt may want it too
}

} // namespace platform
