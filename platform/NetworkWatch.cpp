#include "platform/NetworkWatch.h"

#include <QDBusVariant>
#include <QLoggingCategory>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcNetworkWatch, "kestrova.networkwatch", QtInfoMsg)

QString service() {
    return QStringLiteral("org.freedesktop.NetworkManager");
}
QString path() {
    return QStringLiteral("/org/freedesktop/NetworkManager");
}
QString interface() {
    return QStringLiteral("org.freedesktop.NetworkManager");
}

// NM_STATE_CONNECTED_LOCAL: a network, if only the local one.
constexpr uint kConnectedLocal = 50;

} // namespace

TNetworkWatch::TNetworkWatch(QObject* parent)
    : QObject(parent), FSignal(service(), path(), interface(), QStringLiteral("StateChanged"), this,
                               SLOT(StateChanged(uint))) {
    if (!FSignal.listening()) {
        qCDebug(lcNetworkWatch).noquote()
            << "no system bus at" << FSignal.place() << "- the network's state is not followed";
        return;
    }
    // The answer comes from the name's owner (the bus routes replies so); without one the
    // bus answers with an error, which is dropped.
    QDBusMessage get = QDBusMessage::createMethodCall(
        service(), path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << interface() << QStringLiteral("State");
    FSignal.connection().callWithCallback(get, this, SLOT(stateRead(QDBusMessage)));
}

TNetworkWatch::~TNetworkWatch() = default;

void TNetworkWatch::StateChanged(uint state) {
    FSignalled = true;
    take(state);
}

void TNetworkWatch::stateRead(const QDBusMessage& reply) {
    if (FSignalled || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const uint state = value.toUInt(&ok);
    if (ok && value.typeId() == QMetaType::UInt)
        take(state);
}

void TNetworkWatch::take(uint state) {
    const bool up = state >= kConnectedLocal;
    if (FUp == up)
        return;
    FUp = up;
    emit changed(up);
}

} // namespace platform
