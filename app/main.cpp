// Kestrova Player: a small desktop player for one internet radio station.
#include "app/fMain.h"
#include "platform/Mailbox.h"
#include "platform/QuitSignals.h"
#include "platform/StartPriority.h"

#include <QApplication>

int main(int argc, char** argv) {
    // First of all, while the process still has the priority it was started with: the
    // audio engine's threads are born from this keeper and stay out of the idle class
    // the window puts the program into.
    platform::keepStartPriority();
    QApplication app(argc, argv);
    // The application title: the tray tip and the About box caption show it.
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    platform::TMailbox mailbox; // outlives every thread that posts to the UI thread

    int result = 0;
    {
        TformKestrova* running = nullptr;
        // Before the engine starts: its audio library keeps a handler that is already set.
        platform::installQuitSignals([&running] {
            if (running)
                running->close();
            else
                QCoreApplication::quit();
        });
        TformKestrova formKestrova(QApplication::arguments());
        running = &formKestrova;
        if (formKestrova.started()) {
            formKestrova.show();
            result = QApplication::exec();
        }
        running = nullptr;
        // The window, its timers, the idle animation and the connect worker's thread go
        // here; no thread of ours is left after this.
    }
    return result;
}
