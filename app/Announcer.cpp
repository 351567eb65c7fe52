#include "app/Announcer.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QWidget>

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kScreenReader = QStringLiteral("ScreenReaderEnabled");
// The connection Qt's AT-SPI bridge opens to the accessibility bus has this name.
const QString kBridgeConnection = QStringLiteral("a11y");
// AT-SPI's politeness: polite waits for what is being said to end.
constexpr int kPolite = 1;

QString objectPath(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return {};
    return QStringLiteral("/org/a11y/atspi/accessible/") +
           QString::number(QAccessible::uniqueId(iface));
}

// An AT-SPI event of `window` in the form Qt's bridge sends its own: detail, two numbers,
// the value and the application's root object.
void sendEvent(QWidget* window, const QString& member, const QString& detail, int detail1,
               const QString& text) {
    QDBusConnection bus(kBridgeConnection);
    const QString path = objectPath(window);
    if (!bus.isConnected() || path.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), member);
    QDBusArgument root;
    root.beginStructure();
    root << bus.baseService() << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    root.endStructure();
    signal << detail << detail1 << 0 << QVariant::fromValue(QDBusVariant(text))
           << QVariant::fromValue(root);
    bus.send(signal);
}

} // namespace

TAnnouncer::TAnnouncer(QWidget* window) : QObject(window), FWindow(window) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return;
    session.connect(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(statusChanged(QString, QVariantMap, QStringList)));
    // Asked without waiting: a desktop without the bus launcher answers with an error.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kStatus << kScreenReader;
    auto* watcher = new QDBusPendingCallWatcher(session.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isValid())
            FRunning = reply.value().variant().toBool();
        w->deleteLater();
    });
}

void TAnnouncer::statusChanged(const QString& interface, const QVariantMap& changed,
                               const QStringList&) {
    if (interface == kStatus && changed.contains(kScreenReader))
        FRunning = changed.value(kScreenReader).toBool();
}

void TAnnouncer::say(const QString& text) {
    if (!FRunning || text.isEmpty())
        return;
    FSpoken = text;
    sendEvent(FWindow, QStringLiteral("PropertyChange"), QStringLiteral("accessible-description"),
              0, text);
    sendEvent(FWindow, QStringLiteral("Announcement"), QString(), kPolite, text);
    emit said(text);
}
