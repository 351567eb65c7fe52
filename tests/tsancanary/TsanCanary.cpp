// A data race on purpose, built only for the ThreadSanitizer run: it proves that the
// suppressions still let TSan report a race in our own code whose UI-thread side runs
// from Qt's event loop, with QtCore and GLib frames below it, as every handler, timer
// hand-over and mailbox call of the player does.
//
// A worker writes a plain int and then raises a relaxed flag, which orders nothing. A
// QTimer on the UI thread looks at the flag inside QCoreApplication::exec() and, once it
// is up, reads the int. TSan must report the read in TsanCanaryRead against the write in
// TsanCanaryWrite; with halt_on_error=1 that ends the program with TSan's exit code. A run
// that gets to the end of main was not reported, and says so.

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int gCanaryValue = 0;                    // the raced value: no lock, no atomic
std::atomic<bool> gCanaryWritten{false}; // relaxed on both sides: no happens-before

} // namespace

// Worker thread.
[[gnu::noinline]] void TsanCanaryWrite() {
    gCanaryValue = 42;
}

// UI thread, called from a QTimer's timeout inside the event loop.
[[gnu::noinline]] int TsanCanaryRead() {
    return gCanaryValue;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    std::thread worker([] {
        TsanCanaryWrite();
        gCanaryWritten.store(true, std::memory_order_relaxed);
    });

    int seen = -1;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!gCanaryWritten.load(std::memory_order_relaxed))
            return;
        seen = TsanCanaryRead();
        QCoreApplication::quit();
    });
    // Should the flag never show (it always does within milliseconds), the run ends
    // anyway and counts as a quiet one.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    poll.start();
    QCoreApplication::exec();
    worker.join();

    std::fprintf(stderr, "tsan canary: read %d from the worker and TSan stayed quiet\n", seen);
    return 0;
}
