#pragma once
// The main window: a frameless 202 x 122 skin with the ON and menu buttons, the volume
// gauge, the analyser and the status readout, the popup menu and the tray icon.
//
// The window keeps the handlers and the state they share; its parts are built by the
// layout (TMainLayout), the tray icon and the task-bar entry kept by TTrayPresence, what
// plays told to the desktop by TNowPlayingPublisher, the displays rested while unseen by
// TDisplayTimers, recording shown by TRecordingUi, and the sleep timer and "Recently
// played" in the menu by TSleepTimerMenu and TRecentlyPlayedMenu. The parts reach the
// window's handlers through structs of actions that the window fills.
//
// Every handler runs on the UI thread. Start-up (FormCreate) runs in the constructor,
// before the window is first shown; shut-down (FormClose) runs when the window closes.
//
// The two timers and the idle animation count on the window's clock: the steady clock in
// the program, one that a test steps by hand in the window's tests.

#include "app/Accessibility.h"
#include "app/MainLayout.h"
#include "app/Mpris.h"
#include "app/RecentTitles.h"
#include "app/uCommandLine.h"
#include "components/Clock.h"
#include "platform/ErrorSound.h"
#include "platform/IniFile.h"
#include "playback/ConnectWorker.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class TDisplayTimers;
class TNowPlayingPublisher;
class TRecordingUi;
class TSkinAccess;
class TSleepTimer;
class TStationMemoryUi;
class TTrayPresence;
namespace platform {
class TSleepWatch;
} // namespace platform

class TformKestrova : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its layout and runs FormCreate with the program's command
    // line, read once by the program entry. clock must outlive the window.
    explicit TformKestrova(const TCommandLine& commandLine, TClock& clock = TClock::steady());
    ~TformKestrova() override;

    // False when start-up failed and the window closed before it was ever shown.
    bool started() const { return FStarted; }

    // The widgets, the menu and the timers: assistive technology finds the skin's parts
    // here, and tests drive the window through them like a user.
    const TMainLayout& mainLayout() const { return FLayout; }
    // The tests' way to the state behind the handlers; they define it.
    struct TTestAccess;

    // --- handlers
    void FormCreate();
    void FormShow();
    // Runs once; a second close request while it runs does nothing more.
    void FormClose();
    void PlasmaForm1MouseMove(int x, int y);
    void lCzasMouseDown(QObject* sender, Qt::MouseButton button);
    void btnMenuClick();
    void btnONClick();
    void OpenURL1Click();
    // The menu's items that follow what plays: Pause, Back to live (TStationMemoryUi)
    // and Save this song (TRecordingUi).
    void showPlayback();
    void miTrayIconClick();
    void Stayontop1Click();
    void HomePage1Click();
    void About1Click();
    void Terminate1Click();
    void VolImgMouseDown(Qt::MouseButton button);
    void StateTimerTimer();
    void VisTimerTimer();
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);

    // What a failed connect sounds: the sound theme's error event, else the X bell
    // (FErrorSound). Returns at once. Tests count it instead.
    std::function<void()> Beep;

    // Record and Save this song, the skin's mark and their messages.
    TRecordingUi& recordingUi() const { return *Recording; }

    // The station title heard now, cleaned; empty while none is known or nothing plays.
    const QString& nowPlaying() const;
    // The titles heard lately, newest first; kept in the settings file, shown in
    // "Recently played".
    const TRecentTitles& recentTitles() const { return FRecent; }

    // The settings file beside the executable.
    const std::string& settingsPath() const { return FSettings.fileName(); }

    // Whether the window can be seen: shown, not minimised, on the screen (mapped) and not
    // wholly covered where the window system tells. Before the window is first shown
    // nothing says otherwise, so it counts as seen. Only what is seen is drawn.
    bool seen() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TTestAccess;

    // The layout's parts to the handlers.
    void connectHandlers();
    void applyStayOnTop(bool on);
    void placeAt(const QPoint& position);
    // The bus's Stop and the sleep timer's end: the stream ends as one that ended by itself.
    void stopStream();
    // What the desktop's media controls and the skin's keys do.
    TMprisActions mprisActions();
    TSkinActions skinActions();

    TMainLayout FLayout;
    int Stayontop1Tag = 0; // 1 while the window stays on top, else 0
    bool TrayMode = false;
    TTrayPresence* FTray = nullptr;
    TNowPlayingPublisher* FPublisher = nullptr;

    // The wake from a suspend, from logind on the system bus: the engine then drops the
    // audio buffered before the sleep and plays the station live again. Without a system
    // bus it hears nothing.
    platform::TSleepWatch* SleepWatch = nullptr;
    // Names, roles and actions for screen readers, and the skin's keys.
    TSkinAccess* Access = nullptr;
    // The sleep timer the menu sets (made by FormCreate, which knows the time scale).
    TSleepTimer* Sleep = nullptr;
    TRecordingUi* Recording = nullptr;
    // Pause, Back to live and the winds within the station's memory.
    TStationMemoryUi* FMemory = nullptr;
    TDisplayTimers* FDisplays = nullptr;

    TClock& FClock; // the timers' and the idle animation's
    const TCommandLine FCommandLine;
    platform::TIniFile FSettings;
    // The connect under way: started by btnONClick, joined once its result has been
    // taken there or by FormClose, at the latest when the window goes.
    TConnectWorker FConnectWorker;
    // Ended in the destructor's body, while the window is still whole: its end is
    // waited for serving events.
    std::unique_ptr<platform::TErrorSound> FErrorSound;
    bool FStarted = false;
    bool FClosing = false; // FormClose has run or runs now
    TRecentTitles FRecent;
};
