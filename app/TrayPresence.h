#pragma once
// The player in the tray and on the task bar: owns the tray icon and the watch for a tray
// host, keeps the window's task-bar entry as tray mode and the host have it (also through
// window managers that drop it when the window maps), and brings the window to the front.
// Tray mode itself is the window's (its menu item and the settings file keep it); this
// reads it.
//
// UI thread only.

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QWidget;
namespace platform {
class TTrayHostWatch;
} // namespace platform

class TTrayPresence : public QObject {
    Q_OBJECT
public:
    // window: the main window; trayMode: its tray mode, read at each change.
    TTrayPresence(QWidget& window, const bool& trayMode);

    // The window connects its handler to the icon's activation.
    QSystemTrayIcon* icon() const { return TrayIcon; }
    // Whether the icon goes to a StatusNotifierItem host (which reports no double-click).
    bool statusNotifierHost() const;

    void setTip(const QString& tip);
    // Tray mode was switched: the icon (with the window's icon and `tip`) shows or goes,
    // and the task-bar entry follows.
    void modeChanged(const QString& tip);
    // The window was shown (FormShow).
    void windowShown();
    // At the close: the icon goes before the program does.
    void hideIcon();
    // Also from the tray and the desktop's media controls.
    void bringToFront();
    // The icon was activated: a double-click (or a StatusNotifierItem host's click) brings
    // the window to the front; the context press brings it there and runs openMenu, once
    // the icon's own handler has returned.
    void activated(QSystemTrayIcon::ActivationReason reason, std::function<void()> openMenu);

private:
    void applyTaskbarEntry();
    void TrayHostChanged();
    void reapplyTaskbarStateWhenMapped();

    QWidget& FWindow;
    const bool& TrayMode;
    QSystemTrayIcon* TrayIcon = nullptr;
    // Whether a tray host is there: without one, tray mode keeps the task-bar entry.
    platform::TTrayHostWatch* TrayHost = nullptr;
    int FTaskbarRetries = 0; // checks left until the window is mapped
};
