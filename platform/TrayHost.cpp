#include "platform/TrayHost.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace platform {

namespace {

const char* const kWatcherService = "org.kde.StatusNotifierWatcher";

// The same question Qt asks before it chooses its D-Bus tray: a watcher on the session
// bus with a host registered to it.
bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService)))
        return false;
    QDBusInterface watcher(QString::fromLatin1(kWatcherService),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QString::fromLatin1(kWatcherService), bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The X screen Qt opened, as xcb_connect does: the number in DISPLAY (Qt passes no other
// name unless told to with -display, which this program is not).
int screenNumber(xcb_connection_t* c) {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    const int screens = xcb_setup_roots_length(xcb_get_setup(c));
    return screen >= 0 && screen < screens ? screen : 0;
}

xcb_window_t rootOfScreen(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem > 0; ++i)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

TTrayHostWatch::TTrayHostWatch(QObject* parent) : QObject(parent) {
    FStatusNotifier = statusNotifierHostRegistered();
    if (FStatusNotifier)
        return; // Qt's tray is the D-Bus one for the whole run: no XEmbed host matters
    watchXEmbed();
    if (FSelection == 0)
        FXEmbed = QSystemTrayIcon::isSystemTrayAvailable();
}

TTrayHostWatch::~TTrayHostWatch() {
    if (FSelection != 0)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TTrayHostWatch::watchXEmbed() {
    // The offscreen platform may offer the interface without a connection.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    // The server answers XFixes requests only to a client that said which version it
    // speaks; Qt has said so on this connection already, once more does no harm.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

    const int screen = screenNumber(c);
    const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_window_t root = rootOfScreen(c, screen);
    if (selection == XCB_ATOM_NONE || root == XCB_WINDOW_NONE)
        return;
    FSelection = selection;
    FXFixesEvent = xfixes->first_event;
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Select first, then ask: an owner that changes in between is reported by an event.
    xcb_xfixes_select_selection_input(c, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    FXEmbed = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
}

bool TTrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (FSelection == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != FXFixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != FSelection)
        return false;
    // A new owner, or none: its window was destroyed or its client went away.
    const bool owned = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                       notify->owner != XCB_WINDOW_NONE;
    if (owned != FXEmbed) {
        FXEmbed = owned;
        emit availableChanged(owned);
    }
    return false; // Qt may watch selections of its own
}

} // namespace platform
