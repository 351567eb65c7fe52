#include "platform/SleepWatch.h"

#include <QDBusConnection>
#include <QLoggingCategory>

#include <optional>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSleepWatch, "kestrova.sleepwatch", QtInfoMsg)

// Every string handed to Qt D-Bus is a literal. Qt's D-Bus thread keeps copies of the names
// it is given and lets them go when it likes; a string of ours would then have its count
// changed by two threads under Qt's own locks, which ThreadSanitizer cannot see. A literal
// has no count.
QString connectionName() {
    return QStringLiteral("kestrova_sleep_watch");
}
QString service() {
    return QStringLiteral("org.freedesktop.login1");
}
QString path() {
    return QStringLiteral("/org/freedesktop/login1");
}
QString interface() {
    return QStringLiteral("org.freedesktop.login1.Manager");
}
QString member() {
    return QStringLiteral("PrepareForSleep");
}

// The watchers listening now: they share the one connection, which the last one closes.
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

TSleepWatch::TSleepWatch(QObject* parent) : QObject(parent) {
    const std::optional<QString> address = addressSet();
    if (!address || !address->startsWith(QLatin1String("disabled:"))) {
        // Naming the service makes Qt match on its sender: the bus's match rule lets only
        // the owner of the name through, and Qt checks every signal it is given against
        // that owner (GetNameOwner now, NameOwnerChanged after). Without a bus there is no
        // connection to connect to, and connect() says so without asking anything.
        FListening = connectToSystemBus(address).connect(service(), path(), interface(), member(),
                                                         this, SLOT(PrepareForSleep(bool)));
        if (FListening) {
            ++gListening;
            return;
        }
        // A failed connection keeps its name until it is let go.
        if (gListening == 0)
            QDBusConnection::disconnectFromBus(connectionName());
    }
    // Nothing from the failed connection itself (its error, isConnected()): Qt's D-Bus
    // thread made it, and reading it here is what ThreadSanitizer cannot see ordered.
    qCDebug(lcSleepWatch).noquote()
        << "no system bus at" << address.value_or(QStringLiteral("its usual place"))
        << "- waking from sleep is not followed";
}

TSleepWatch::~TSleepWatch() {
    if (!FListening)
        return;
    QDBusConnection(connectionName())
        .disconnect(service(), path(), interface(), member(), this, SLOT(PrepareForSleep(bool)));
    if (--gListening == 0)
        QDBusConnection::disconnectFromBus(connectionName());
}

void TSleepWatch::PrepareForSleep(bool start) {
    if (!start)
        emit resumed();
}

} // namespace platform
