/*
 * Serves Qt events until a predicate holds; one that already holds returns at once, with no event
 * processed.
 */
#include "platform/UiWait.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace platform {

void waitUntil(const std::atomic<bool>& flag) {
    waitUntil([&flag] { return flag.load(std::memory_order_acquire); });
}

void waitUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace platform
