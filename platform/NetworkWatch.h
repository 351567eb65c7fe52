#pragma once
// Whether the desktop has a network, from NetworkManager on the system bus: its state (the
// property State, and the signal StateChanged(uint32 state) of org.freedesktop.NetworkManager,
// /org/freedesktop/NetworkManager, org.freedesktop.NetworkManager). From CONNECTED_LOCAL (50)
// on the network counts as there, since a station may be on the local network; below it
// (asleep, disconnected, connecting) as not.
//
// Only NetworkManager is heard: the signal counts when its sender owns the name now, as the
// sleep watch hears logind (platform/SystemBus, sharing its connection). The state is also
// asked for once when the watcher is made, without waiting for the answer, so that a player
// started without a network knows it; a signal heard first makes that answer stale.
// Without a system bus, or without NetworkManager on it, nothing is ever said: the network
// counts as there. One line of the debug category "kestrova.networkwatch" says when there is
// no bus (off unless QT_LOGGING_RULES turns it on).
//
// UI thread only; changed() is emitted on it.

#include "platform/SystemBus.h"

#include <QDBusMessage>
#include <QObject>

#include <optional>

namespace platform {

class TNetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit TNetworkWatch(QObject* parent = nullptr);
    ~TNetworkWatch() override;

    // True when it listens to NetworkManager on a system bus.
    bool listening() const { return FSignal.listening(); }
    // What NetworkManager said last: whether there is a network; nullopt until it said.
    std::optional<bool> up() const { return FUp; }

signals:
    // NetworkManager's first word, and each change between a network and none after it.
    void changed(bool up);

private slots:
    void StateChanged(uint state);
    void stateRead(const QDBusMessage& reply);

private:
    void take(uint state);

    TSystemBusSignal FSignal;
    std::optional<bool> FUp;
    bool FSignalled = false; // a StateChanged was heard: newer than the state asked for
};

} // namespace platform
