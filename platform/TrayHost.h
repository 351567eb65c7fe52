#pragma once
// Whether a notification area (a tray host) is there to show the tray icon, and when
// that changes. Qt answers the first question (QSystemTrayIcon::isSystemTrayAvailable)
// but gives no signal when a host comes or goes.
//
// Two kinds of host:
// - StatusNotifierItem hosts on the session bus. Qt decides once per process, when its
//   first tray icon is made, whether it uses them, and keeps to it: so their presence at
//   start-up decides for the whole run, and nothing is watched.
// - XEmbed hosts on X11: the owner of the selection _NET_SYSTEM_TRAY_S<screen>. Its
//   owner is watched with XFixes (selection-owner-notify), so a panel that starts after
//   the player, restarts or quits is seen at once, without polling.
// Elsewhere (offscreen, a Wayland session without a StatusNotifier host) the answer at
// start-up stands.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

namespace platform {

class TTrayHostWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // UI thread, after the QApplication exists.
    explicit TTrayHostWatch(QObject* parent = nullptr);
    ~TTrayHostWatch() override;

    // True while a host is there to take the icon.
    bool available() const { return FStatusNotifier || FXEmbed; }
    // True when the icon goes to a StatusNotifierItem host for the whole run (such
    // hosts report no double-click).
    bool statusNotifier() const { return FStatusNotifier; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // Emitted on the UI thread each time available() changes.
    void availableChanged(bool available);

private:
    void watchXEmbed();

    bool FStatusNotifier = false;
    bool FXEmbed = false;
    // X11 only: the selection that names the XEmbed host and the first event number of
    // the XFixes extension; 0 when nothing is watched.
    std::uint32_t FSelection = 0;
    std::uint8_t FXFixesEvent = 0;
};

} // namespace platform
