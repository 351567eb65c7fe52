#include "platform/DesktopSession.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

bool xServerReachable() {
    // Honours DISPLAY and XAUTHORITY exactly as Qt's xcb platform will.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

// The compositor's socket as libwayland finds it: WAYLAND_SOCKET (a connection handed
// down), else WAYLAND_DISPLAY (default "wayland-0"), absolute or in XDG_RUNTIME_DIR.
bool compositorReachable() {
    if (const char* handed = std::getenv("WAYLAND_SOCKET"); handed && *handed)
        return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        name = "wayland-0";
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + '/' + name;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // out of descriptors says nothing about the session: let Qt try
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool desktopSessionReachable(std::string_view platforms) {
    bool wantX = false, wantWayland = false;
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
        entry = entry.substr(0, entry.find(':'));
        if (entry.empty())
            continue;
        if (entry == "xcb")
            wantX = true;
        else if (entry.substr(0, 7) == "wayland") // wayland, wayland-egl, ...
            wantWayland = true;
        else
            return true;
    }
    if (!wantX && !wantWayland)
        return true; // nothing named: Qt picks its default and says what it lacks
    return (wantX && xServerReachable()) || (wantWayland && compositorReachable());
}

} // namespace platform
