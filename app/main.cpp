// Kestrova Player: a small desktop player for one internet radio station.
#include "app/fMain.h"
#include "platform/Mailbox.h"
#include "playback/ConnectWorker.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    platform::TMailbox mailbox; // outlives every thread that posts to the UI thread

    int result = 0;
    {
        TformKestrova formKestrova(QApplication::arguments());
        if (formKestrova.started()) {
            formKestrova.show();
            result = QApplication::exec();
        }
        // The window, its timers and the idle animation go here, in that order.
    }
    WaitForConnectWorkers();
    return result;
}
