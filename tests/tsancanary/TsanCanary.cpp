// A data race on purpose, built only for the ThreadSanitizer run: it proves that the
// suppressions still let TSan report a race in our own code whose UI-thread side runs
// from Qt's event loop, with QtCore and GLib frames below it, as every handler, timer
// hand-over and mailbox call of the player does.
//
// A worker writes a plain int that the UI thread reads from its event loop, and nothing
// orders the two:
//   timer    the worker writes, then raises a relaxed flag (which orders nothing); a
//            QTimer on the UI thread looks at the flag and, once it is up, reads.
//   mailbox  the worker posts the read through the UI-thread mailbox, then writes: the
//            mailbox's lock orders the post before the read, but not the write after it.
// TSan must report TsanCanaryRead against TsanCanaryWrite; with halt_on_error=1 that ends
// the program with TSan's exit code. A run that gets to the end of main was not
// reported, and says so.

#include "platform/Mailbox.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int gCanaryValue = 0;                    // the raced value: no lock, no atomic
std::atomic<bool> gCanaryWritten{false}; // relaxed on both sides: no happens-before

} // namespace

// Worker thread.
[[gnu::noinline]] void TsanCanaryWrite() {
    gCanaryValue = 42;
}

// UI thread, called from the event loop.
[[gnu::noinline]] int TsanCanaryRead() {
    return gCanaryValue;
}

int main(int argc, char** argv) {
    const char* const mode = argc > 1 ? argv[1] : "";
    const bool viaTimer = std::strcmp(mode, "timer") == 0;
    if (!viaTimer && std::strcmp(mode, "mailbox") != 0) {
        std::fprintf(stderr, "usage: tsan_canary timer|mailbox\n");
        return 2;
    }

    QCoreApplication app(argc, argv);
    platform::TMailbox mailbox;
    int seen = -1; // UI thread only

    std::thread worker;
    QTimer poll;
    if (viaTimer) {
        worker = std::thread([] {
            TsanCanaryWrite();
            gCanaryWritten.store(true, std::memory_order_relaxed);
        });
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&seen] {
            if (!gCanaryWritten.load(std::memory_order_relaxed))
                return;
            seen = TsanCanaryRead();
            QCoreApplication::quit();
        });
        poll.start();
    } else {
        worker = std::thread([&seen] {
            platform::post([&seen] {
                seen = TsanCanaryRead();
                QCoreApplication::quit();
            });
            TsanCanaryWrite();
        });
    }
    // Should the read never come (it always does within milliseconds), the run ends
    // anyway and counts as a quiet one.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    worker.join();

    std::fprintf(stderr, "tsan canary (%s): read %d and TSan stayed quiet\n", mode, seen);
    return 0;
}
