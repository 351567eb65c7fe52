#pragma once
// When the machine wakes from a suspend, from logind on the system bus: its signal
// PrepareForSleep(boolean start) (org.freedesktop.login1, /org/freedesktop/login1,
// org.freedesktop.login1.Manager) comes with true before the sleep and with false after
// the wake; resumed() follows each false, nothing follows true.
//
// Only logind is heard: the signal counts when its sender is the connection that owns
// org.freedesktop.login1 now (a logind that restarts is followed). Another client's signal
// is not heard, sent to everyone or addressed to this connection: the bus's match rule
// names the sender, and Qt checks each signal it is given against that name's owner
// (tests/unit/platform/SleepWatchTest.cpp tries both).
//
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, read when the first watcher
// is made (libdbus would read it once per process), else the system's own. The watchers
// alive share one connection of their own with the network watch (platform/SystemBus),
// which the last one closes. Without a system bus (no socket, an address that leads
// nowhere, "disabled:") the watcher is simply absent: it listens to nothing and says so in
// one line of the debug category "kestrova.sleepwatch" (off unless QT_LOGGING_RULES turns
// it on).
//
// Connecting waits for the bus, on the UI thread: a missing or refusing bus fails at once
// and a running one answers within milliseconds. A bus that takes the connection and
// never answers would hold it for libdbus's reply time-out (about 20 s here). A thread of
// our own would not help: Qt makes every D-Bus connection of the program on its one D-Bus
// thread, so the session bus's (MPRIS) would wait behind it all the same (tried: with a
// hung system bus being connected on another thread, connecting to the session bus on the
// UI thread had not returned after 80 s).
//
// UI thread only; resumed() is emitted on it.

#include "platform/SystemBus.h"

#include <QObject>

namespace platform {

class TSleepWatch : public QObject {
    Q_OBJECT
public:
    explicit TSleepWatch(QObject* parent = nullptr);
    ~TSleepWatch() override;

    // True when it listens to logind on a system bus.
    bool listening() const { return FSignal.listening(); }

signals:
    // The machine woke from a suspend.
    void resumed();

private slots:
    void PrepareForSleep(bool start);

private:
    TSystemBusSignal FSignal;
};

} // namespace platform
