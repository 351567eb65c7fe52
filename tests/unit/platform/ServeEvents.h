#pragma once
// Serving the test thread's Qt events while a D-Bus peer in another process answers: the
// watchers hear their signals only from the event loop.

#include "platform/SystemBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace testbus {

// Serves events until `done` or 5 s have passed.
inline bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Serves events for `ms`: time for anything still on its way from the other process to
// arrive, before a check that nothing came.
inline void serve(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Serves events until a call to the bus itself on the watchers' connection has been
// answered. The bus handles a connection's messages in order and Qt hands what it reads to
// the UI thread in order, so every signal the bus had passed on to the watchers before
// (a stand-in's "done" says it has) has been delivered by then, and a check that nothing
// came needs no wait. False when the answer did not come within 5 s.
inline bool delivered() {
    QDBusMessage getId = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    QDBusPendingCallWatcher answer(
        QDBusConnection(platform::systemBusConnectionName()).asyncCall(getId));
    bool answered = false;
    QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    return waitFor([&] { return answered; }) && !answer.isError();
}

} // namespace testbus
