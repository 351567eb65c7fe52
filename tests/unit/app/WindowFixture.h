#pragma once
// Building the main window for a test, offscreen, over the fake engine: the shared state
// reset first, the settings file beside the test binary removed before and after, the
// command line read as the program entry reads it, and failure beeps counted.
//
// The window counts on a clock the test steps (tests/unit/SteppedClock.h): its two timers
// and the idle animation tick only when the test moves the time, so what is due after an
// interval is checked at that interval and what must not come is seen not to at once.
#include "app/SharedState.h"
#include "app/fMain.h"
#include "app/uCommandLine.h"
#include "tests/fakeengine/FakeEngine.h"
#include "tests/unit/SteppedClock.h"
#include "visual/uVisual.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class QSystemTrayIcon;
class TMpris;
class TSkinAccess;
class TSleepTimer;
class TTrayPresence;
namespace platform {
class TSleepWatch;
} // namespace platform

// The window's state behind its handlers, which the tests look at and set.
struct TformKestrova::TTestAccess {
    explicit TTestAccess(TformKestrova& form);
    int& Stayontop1Tag;
    const bool& TrayMode;
    QSystemTrayIcon* const TrayIcon;
    const TMpris* const Mpris;
    platform::TSleepWatch* const SleepWatch;
    TSkinAccess* const Access;
    TSleepTimer* const Sleep;
    TTrayPresence* const Tray;
};

inline TformKestrova::TTestAccess inside(TformKestrova& form) {
    return TformKestrova::TTestAccess(form);
}

inline std::string settingsPath() {
    return (QCoreApplication::applicationDirPath() + "/kestrova").toStdString();
}

inline std::string readSettings() {
    std::ifstream in(settingsPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The message boxes of the window that show now.
inline QList<QMessageBox*> shownMessages(TformKestrova& form) {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : form.findChildren<QMessageBox*>())
        if (box->isVisible())
            shown << box;
    return shown;
}

// Closes every modal message box that shows up while a test runs, noting its text.
class TModalDismisser {
public:
    TModalDismisser() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                auto* label = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                FSeen.push_back(label ? label->text() : modal->windowTitle());
                modal->close();
            }
        });
        FTimer.start();
    }
    QStringList FSeen;

private:
    QTimer FTimer;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setApplicationName(QStringLiteral("Kestrova")); // as the program entry
        fake::reset();
        QFile::remove(QString::fromStdString(settingsPath()));
        QDir().rmdir(QString::fromStdString(settingsPath()));
        ResetSharedState();
    }
    void TearDown() override {
        FForm.reset();
        QFile::remove(QString::fromStdString(settingsPath()));
        QDir().rmdir(QString::fromStdString(settingsPath()));
    }
    void writeSettings(const std::string& text) { std::ofstream(settingsPath()) << text; }
    TformKestrova& start(QStringList args = {QStringLiteral("kestrova-player")}) {
        FForm = std::make_unique<TformKestrova>(parseCommandLine(args), FClock);
        FForm->Beep = [this] { ++FBeeps; };
        return *FForm;
    }
    // Moves the window's time on by ms (TSteppedClock::step): the ticks due within it have
    // been handled when it returns. The threads on the clock: the two timers', and the idle
    // animation's while it runs.
    void step(long long ms) {
        FClock.setThreads(FForm ? 2 + (VisualThread ? 1 : 0) : 0);
        FClock.step(ms);
    }
    TSteppedClock FClock; // outlives the window, whose timers wait on it
    std::unique_ptr<TformKestrova> FForm;
    int FBeeps = 0;
};
