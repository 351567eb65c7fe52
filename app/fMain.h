#pragma once
// The main window: a frameless 202 x 122 skin with the ON and menu buttons, the volume
// gauge, the analyser and the status readout, the popup menu and the tray icon.
//
// The window keeps the handlers and the state they share; its parts are built by the
// layout (TMainLayout), the tray icon and the task-bar entry kept by TTrayPresence, and
// what plays told to the desktop by TNowPlayingPublisher.
//
// Every handler runs on the UI thread. Start-up (FormCreate) runs in the constructor,
// before the window is first shown; shut-down (FormClose) runs when the window closes.

#include "app/MainLayout.h"
#include "app/RecentTitles.h"
#include "platform/ErrorSound.h"
#include "platform/IniFile.h"
#include "playback/ConnectWorker.h"

#include <QPointer>
#include <QRegion>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QMessageBox;
class TNowPlayingPublisher;
class TSkinAccess;
class TSleepTimer;
class TTrayPresence;
class TWindowSight;
namespace platform {
class TSleepWatch;
} // namespace platform

class TformKestrova : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its layout and runs FormCreate. args: the program's
    // arguments, argv[0] first.
    explicit TformKestrova(const QStringList& args);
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
    void Record1Click();
    // Pauses the stream playing (its station goes on being read into its memory), or
    // resumes it where it paused.
    void Pause1Click();
    // Saves the title heard from its start (taken from the station's memory) to its end
    // into the recording folder, as Record would have.
    void SaveSong1Click();
    // Jumps to the station's newest audio, as a fresh join.
    void BackToLive1Click();
    // Winds the place heard back (< 0) or on within the station's memory.
    void seekBy(int milliseconds);
    // The stream's time behind live ("2:15 behind live"), empty when live.
    const QString& behindLive() const;
    // The menu's items that follow what plays: Pause or Resume, enabled while a stream
    // plays; Back to live, enabled while it plays behind live; Save this song.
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
    void SleepTimer1Click(int minutes);

    // What a failed connect sounds: the sound theme's error event, else the X bell
    // (FErrorSound). Returns at once. Tests count it instead.
    std::function<void()> Beep;

    // Recording what the station sends (the engine writes the files). The folder: the
    // desktop's music folder + "/Kestrova", or "" when the desktop knows no music folder;
    // tests put a folder of their own here. The skin shows imgRecording meanwhile.
    std::function<QString()> RecordFolder;
    bool recording() const { return FRecording; }

    // The station title heard now, cleaned; empty while none is known or nothing plays.
    const QString& nowPlaying() const;
    // The titles heard lately, newest first; kept in the settings file.
    const TRecentTitles& recentTitles() const { return FRecent; }
    // Fills "Recently played" from the list (each time it opens); choosing an entry copies
    // its title to the clipboard and the X selection.
    void RecentlyPlayed1Popup();
    void ClearRecent1Click();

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
    // The sleep timer's choice and minutes left, in its submenu and the tray tip.
    void showSleepTimer();
    // The bus's Stop: the stream ends as one that ended by itself.
    void stopStream();
    // The menu's mark, the skin's mark and the tray tip follow FRecording.
    void showRecording();
    // On the state timer's tick: a recording the engine stopped for a fault is ended here
    // too, and the user told why.
    void checkRecording();
    // A message about recording, without waiting for it to be closed; a second one while
    // the first still shows takes its place.
    void tellRecordFault(const QString& text);

    // --- drawing only what is seen (FSight tells when that changes: the displays then stop
    // drawing, or catch up with what they would show by now and go on)
    // The readout's and the analyser's pictures as they would stand had they kept drawing.
    void catchUp();
    // Suspends or resumes the timers and the idle animation for what is seen and the state.
    void applyTimers();
    // The state timer's interval while the window is seen (the connect sets it).
    void setStateInterval(std::uint32_t intervalMs);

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

    QStringList FArgs;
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
    bool FRecording = false;
    QPointer<QMessageBox> FRecordMessage;
    std::uint32_t FStateIntervalMs = 150;
    TWindowSight* FSight = nullptr;
};

// Where the window opens: the stored position, or the top left corner of the primary
// screen when no pixel of the window's outline (in window coordinates) would lie on a
// screen there; the cut-away corners outside the outline do not count. Any stored
// position is taken, up to the ends of the int range.
QPoint OnScreenPosition(const QPoint& stored, const QRegion& outline);
