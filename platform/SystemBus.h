#pragma once
// The program's own connection to the system bus, shared by the watchers that listen there
// (TSleepWatch: logind; TNetworkWatch: NetworkManager): each signal listened to holds a
// share, and the last one let go closes it.
//
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, read when the connection is
// made (libdbus would read it once per process), else the system's own. Without one (no
// socket, an address that leads nowhere, "disabled:") nothing listens, and listen() says
// so at once without asking anything.
//
// Only the service is heard: naming it makes the bus's match rule let only its owner's
// signals through, and Qt checks every signal it is given against that name's owner
// (GetNameOwner now, NameOwnerChanged after), so another client's signal is not heard,
// sent to everyone or addressed to this connection, and a service that restarts is
// followed.
//
// Every string handed to Qt D-Bus is a literal (QStringLiteral): Qt's D-Bus thread keeps
// copies of the names it is given and lets them go when it likes; a string of ours would
// then have its count changed by two threads under Qt's own locks, which ThreadSanitizer
// cannot see. A literal has no count.
//
// UI thread only.

#include <QDBusConnection>
#include <QString>

namespace platform {

// The name of the shared connection: QDBusConnection(name) reaches it while a signal
// listens (tests make their round trips on it).
QString systemBusConnectionName();

// One signal of a service on the system bus, delivered to `slot` of `receiver` while it
// lives and listens.
class TSystemBusSignal {
public:
    TSystemBusSignal(QString service, QString path, QString interface, QString member,
                     QObject* receiver, const char* slot);
    ~TSystemBusSignal();
    TSystemBusSignal(const TSystemBusSignal&) = delete;
    TSystemBusSignal& operator=(const TSystemBusSignal&) = delete;

    bool listening() const { return FListening; }
    // The shared connection, for calls to the service; only while it listens.
    QDBusConnection connection() const;
    // Where the bus was looked for, for a line of the debug log.
    const QString& place() const { return FPlace; }

private:
    const QString FService, FPath, FInterface, FMember;
    QObject* const FReceiver;
    const char* const FSlot;
    QString FPlace;
    bool FListening = false;
};

} // namespace platform
