#pragma once
// Serving the test thread's Qt events while a D-Bus peer in another process answers: the
// watchers hear their signals only from the event loop.

#include <QCoreApplication>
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

} // namespace testbus
