/*
 * Turns a termination signal into an ordinary call from the Qt event loop: the signal handler adds
 * one to an eventfd, and a socket notifier on that descriptor runs the callback.
 */
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

int gSignalFd = -1;

void onSignal(int) {
    const std::uint64_t one = 1;
    // Only async-signal-safe work here: one write to the eventfd.
    [[maybe_unused]] auto written = ::write(gSignalFd, &one, sizeof one);
}

} // namespace

void installQuitSignals(std::function<void()> onQuit) {
    gSignalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (gSignalFd < 0)
        return;
    auto* notifier =
        new QSocketNotifier(gSignalFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [onQuit = std::move(onQuit)] {
        std::uint64_t count = 0;
        // Resets the counter; left unread, the descriptor would stay readable and the notifier
        // would keep firing.
        [[maybe_unused]] auto got = ::read(gSignalFd, &count, sizeof count);
        onQuit();
    });
    // Handlers go in last, so the descriptor and its notifier exist before a signal can reach
    // onSignal.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace platform
