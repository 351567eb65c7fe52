#include "app/TrayPresence.h"

#include "platform/TrayHost.h"
#include "platform/X11WindowState.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

TTrayPresence::TTrayPresence(QWidget& window, const bool& trayMode)
    : QObject(&window), FWindow(window), TrayMode(trayMode) {
    TrayIcon = new QSystemTrayIcon(window.windowIcon(), this);
    TrayHost = new platform::TTrayHostWatch(this);
    connect(TrayHost, &platform::TTrayHostWatch::availableChanged, this,
            [this] { TrayHostChanged(); });
}

bool TTrayPresence::statusNotifierHost() const {
    return TrayHost->statusNotifier();
}

void TTrayPresence::setTip(const QString& tip) {
    TrayIcon->setToolTip(tip);
}

void TTrayPresence::modeChanged(const QString& tip) {
    // The window itself never hides; only its task-bar entry goes and comes back.
    if (TrayMode) {
        TrayIcon->setIcon(FWindow.windowIcon());
        TrayIcon->setToolTip(tip);
        TrayIcon->show();
    } else {
        TrayIcon->hide();
    }
    applyTaskbarEntry();
}

void TTrayPresence::hideIcon() {
    TrayIcon->hide();
}

void TTrayPresence::applyTaskbarEntry() {
    // Tray mode without a tray host would leave the player nowhere but on the desktop:
    // the mode stays on (and is saved so), and the task-bar entry stays until a host
    // comes to show the icon.
    platform::setSkipTaskbar(&FWindow, TrayMode && TrayHost->available());
}

void TTrayPresence::TrayHostChanged() {
    if (!TrayMode)
        return;
    // The icon docks by itself with a host that comes (Qt watches for it once it has an
    // icon to show); only the task-bar entry is ours.
    applyTaskbarEntry();
}

void TTrayPresence::windowShown() {
    // Window managers may forget the skip-task-bar state when a window maps: it is
    // applied again once the window manager has really put the window on the screen.
    if (!TrayMode || !TrayHost->available())
        return;
    platform::setSkipTaskbar(&FWindow, true);
    FTaskbarRetries = 100; // 5 s at 50 ms
    reapplyTaskbarStateWhenMapped();
}

void TTrayPresence::reapplyTaskbarStateWhenMapped() {
    if (!TrayMode || !TrayHost->available() || !FWindow.isVisible() || FTaskbarRetries-- <= 0)
        return;
    if (platform::isWindowMapped(&FWindow)) {
        platform::setSkipTaskbar(&FWindow, true);
        return;
    }
    QTimer::singleShot(50, this, [this] { reapplyTaskbarStateWhenMapped(); });
}

void TTrayPresence::bringToFront() {
    // A window the window manager minimised (a shortcut, "show desktop") comes back
    // before it is raised.
    if (FWindow.isMinimized())
        FWindow.setWindowState((FWindow.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    FWindow.raise();
    FWindow.activateWindow();
}

void TTrayPresence::activated(QSystemTrayIcon::ActivationReason reason,
                              std::function<void()> openMenu) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        bringToFront();
        break;
    case QSystemTrayIcon::Trigger:
        // XEmbed hosts send Trigger for the first click of a double-click too, so a
        // single click does nothing there; StatusNotifierItem hosts send only Trigger.
        if (statusNotifierHost())
            bringToFront();
        break;
    case QSystemTrayIcon::Context:
        // The icon reports the press from inside its own event handler. The menu runs
        // once that handler has returned: a command chosen in it may remove the icon
        // ("Display in system tray", "Terminate"), and the handler must not resume on
        // an icon that is gone.
        QTimer::singleShot(0, this, [this, openMenu = std::move(openMenu)] {
            bringToFront();
            openMenu();
        });
        break;
    default:
        break;
    }
}
