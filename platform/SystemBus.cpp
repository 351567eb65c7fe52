#include "platform/SystemBus.h"

#include <optional>
#include <utility>

namespace platform {

namespace {

QString connectionName() {
    return QStringLiteral("kestrova_system_bus");
}

// The signals listening now: they share the one connection, which the last one closes.
// UI thread only.
int gListening = 0;

// The system bus as libdbus finds it, but with the variable read now: libdbus reads it
// once per process, the first time any connection asks. While the connection is open,
// Qt hands it out again, whatever the variable says by then.
QDBusConnection connectToSystemBus(const std::optional<QString>& address) {
    return address ? QDBusConnection::connectToBus(*address, connectionName())
                   : QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName());
}

// DBUS_SYSTEM_BUS_ADDRESS; nullopt when it is not set.
std::optional<QString> addressSet() {
    if (!qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS"))
        return std::nullopt;
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace

QString systemBusConnectionName() {
    return connectionName();
}

TSystemBusSignal::TSystemBusSignal(QString service, QString path, QString interface, QString member,
                                   QObject* receiver, const char* slot)
    : FService(std::move(service)), FPath(std::move(path)), FInterface(std::move(interface)),
      FMember(std::move(member)), FReceiver(receiver), FSlot(slot) {
    const std::optional<QString> address = addressSet();
    FPlace = address.value_or(QStringLiteral("its usual place"));
    if (address && address->startsWith(QLatin1String("disabled:")))
        return;
    // Without a bus there is no connection to connect to, and connect() says so without
    // asking anything.
    FListening =
        connectToSystemBus(address).connect(FService, FPath, FInterface, FMember, FReceiver, FSlot);
    if (FListening) {
        ++gListening;
        return;
    }
    // A failed connection keeps its name until it is let go. Nothing from it (its error,
    // isConnected()): Qt's D-Bus thread made it, and reading it here is what
    // ThreadSanitizer cannot see ordered.
    if (gListening == 0)
        QDBusConnection::disconnectFromBus(connectionName());
}

TSystemBusSignal::~TSystemBusSignal() {
    if (!FListening)
        return;
    connection().disconnect(FService, FPath, FInterface, FMember, FReceiver, FSlot);
    if (--gListening == 0)
        QDBusConnection::disconnectFromBus(connectionName());
}

QDBusConnection TSystemBusSignal::connection() const {
    return QDBusConnection(connectionName());
}

} // namespace platform
