// Kestrova Player: a small desktop player for one internet radio station.
#include "BuildSettings.h"
#include "app/fMain.h"
#include "app/uCommandLine.h"
#include "platform/DesktopSession.h"
#include "platform/Mailbox.h"
#include "platform/QuitSignals.h"
#include "platform/SettingsLocation.h"
#include "platform/StartPriority.h"
#include "playback/PlayerState.h"

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <iterator>

namespace {

void printHelp() {
    std::printf("Usage: kestrova-player [STATION-ADDRESS]\n"
                "       kestrova-player --help | --version\n"
                "\n"
                "Plays one internet radio station, by default %s.\n"
                "STATION-ADDRESS plays another station for this run (http:// or https://).\n"
                "\n"
                "For tests only:\n"
                "  --test-time-scale=F  multiplies the player's own long waits by F\n"
                "                       (0 < F <= 1): the minute it keeps connecting again\n"
                "                       to a station that dropped, and the sleep timer's\n"
                "                       minutes\n"
                "\n"
                "A web proxy: http_proxy for http stations, https_proxy (or HTTPS_PROXY) for\n"
                "https ones, which go through its CONNECT; no_proxy (or NO_PROXY) names the\n"
                "hosts reached directly. An X11 or Wayland session is needed.\n"
                "\n"
                "Settings file: %s\n",
                DefaultStreamUrl().c_str(),
                platform::openSettings(platform::currentProgramDir()).fileName().c_str());
}

} // namespace

int main(int argc, char** argv) {
    // Read once, here: --help and --version are answered before anything touches the
    // window system, so they work without a display; the window takes the rest.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const TCommandLine line = parseCommandLine(args);
    switch (line.action) {
    case TCommandLine::TAction::caHelp:
        printHelp();
        return 0;
    case TCommandLine::TAction::caVersion:
        std::printf("kestrova-player %s\n", settings::Version);
        return 0;
    case TCommandLine::TAction::caError:
        std::fprintf(stderr, "kestrova-player: %s\nTry 'kestrova-player --help'.\n",
                     qPrintable(line.error));
        return 2;
    case TCommandLine::TAction::caRun:
        break;
    }

    // X11 wherever an X server is reachable, XWayland on a Wayland desktop included; the
    // Wayland platform only where there is none. On Wayland a window may not place itself:
    // the skin drag, the stored position, stay on top and the task-bar state need X11.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    // Said before Qt says it its own way (an abort with advice to reinstall).
    if (!platform::desktopSessionReachable(qgetenv("QT_QPA_PLATFORM").toStdString())) {
        std::fprintf(stderr, "kestrova-player: no desktop session to show the window in: it "
                             "needs an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }

    // Qt reads these as it starts; a choice of the user's (any value) stands. Taken back
    // once read, so programs started from here (a browser for the home page) inherit the
    // environment as it was.
    // - A window of 202 x 122 pixels gains nothing from a shared-memory backing store,
    //   which waits for a round trip to the X server before every paint.
    // - Qt's own event dispatcher instead of GLib's: the banner and the idle animation wake
    //   the window many times a second, and GLib's prepare, query and check around each
    //   poll are a good part of what such a wake costs. Nothing here needs GLib's sources
    //   (D-Bus, the tray and accessibility are Qt's own).
    const char* const qtDefaults[] = {"QT_XCB_NO_MITSHM", "QT_NO_GLIB"};
    bool qtDefaultSet[std::size(qtDefaults)] = {};
    for (std::size_t i = 0; i < std::size(qtDefaults); ++i) {
        qtDefaultSet[i] = !qEnvironmentVariableIsSet(qtDefaults[i]);
        if (qtDefaultSet[i])
            qputenv(qtDefaults[i], "1");
    }

    // First of all, while the process still has the priority it was started with: the
    // audio engine's threads are born from this keeper and stay out of the idle class
    // the window puts the program into.
    platform::keepStartPriority();
    QApplication app(argc, argv);
    for (std::size_t i = 0; i < std::size(qtDefaults); ++i)
        if (qtDefaultSet[i])
            qunsetenv(qtDefaults[i]);
    // The application title: the tray tip and the About box caption show it.
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    // The desktop entry and the icon carry the application ID; the window's X11 class is
    // the application name, which the entry's StartupWMClass names.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrova.Player"));
    platform::TMailbox mailbox; // outlives every thread that posts to the UI thread

    int result = 0;
    {
        TformKestrova* running = nullptr;
        bool quitAsked = false;
        // A modal box (the start-up's "Bass init error" one among them) waits in a loop of
        // its own: it ends first, as its OK or Cancel does. True once something was ended.
        const auto endNow = [&running] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog)
                dialog->reject();
            if (running)
                running->close();
            return dialog || running;
        };
        // A signal while the window is still being made (the engine starting, its box not
        // yet open) finds nothing to end: it is tried again until there is.
        QTimer retry;
        retry.setInterval(50);
        QObject::connect(&retry, &QTimer::timeout, [&] {
            if (endNow())
                retry.stop();
        });
        // Before the engine starts: its audio library keeps a handler that is already set.
        platform::installQuitSignals([&] {
            quitAsked = true;
            if (!endNow())
                retry.start();
        });
        TformKestrova formKestrova(line);
        running = &formKestrova;
        if (formKestrova.started() && quitAsked) {
            formKestrova.close(); // asked before there was a window to close
        } else if (formKestrova.started()) {
            formKestrova.show();
            result = QApplication::exec();
        }
        running = nullptr;
        // The window, its timers, the idle animation and the connect worker's thread go
        // here; no thread of ours is left after this.
    }
    return result;
}
