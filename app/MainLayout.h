#pragma once
// The main window's parts: builds the skin's widgets, its two timers and the popup menu on
// the window and names them, as a form's layout would. It owns none of them: the widgets
// and the menu are the window's children, and the timers (which have no parent) are
// deleted by the window in its destructor body, while what their handlers use is whole.
// The window connects the parts to its handlers.
//
// UI thread only.

#include "platform/Canvas.h"

class QAction;
class QLabel;
class QMenu;
class QWidget;
class TPlasmaForm;
class TClock;
class TThreadedTimer;
namespace platform {
class TCanvasImage;
class TImage;
} // namespace platform

// The form's caption, which the program's own dialogs and messages show; the window itself
// shows the application title.
inline constexpr const char* kFormCaption = "Tarvik Kestrova Player";

class TMainLayout {
public:
    // Builds every part on `form`, a top-level window that the skin then fills; the timers
    // count on clock, which must outlive them.
    void build(QWidget& form, TClock& clock);
    // The background of the panels around the two displays (a Windows colour value).
    void setPanelColour(platform::TColor color);

    TPlasmaForm* PlasmaForm1 = nullptr;
    platform::TImage* btnON = nullptr;
    platform::TImage* VolMask = nullptr;
    platform::TImage* btnMenu = nullptr;
    platform::TImage* VolImg = nullptr;
    QWidget* Panel1 = nullptr;
    platform::TCanvasImage* imgVisualizer = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lCzas = nullptr;
    platform::TImage* imgRecording = nullptr; // shown while recording
    TThreadedTimer* StateTimer = nullptr;
    TThreadedTimer* VisTimer = nullptr;
    QMenu* MenuMenu = nullptr;
    QAction* OpenURL1 = nullptr;
    QAction* Record1 = nullptr; // checked while recording; off at every start
    // Enabled while a title is heard whose start the memory holds; reads "Save this song
    // (recording)" and is disabled while Record is on.
    QAction* SaveSong1 = nullptr;
    QAction* Pause1 = nullptr;        // "Resume" while paused; enabled while a stream plays
    QAction* BackToLive1 = nullptr;   // enabled while the stream plays behind live
    QMenu* SleepTimer1 = nullptr;     // Off, 15 .. 90 minutes (each item's data); one checked
    QMenu* RecentlyPlayed1 = nullptr; // the titles heard lately, and "Clear"
    QAction* miTrayIcon = nullptr;
    QAction* Stayontop1 = nullptr;
    QAction* HomePage1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Terminate1 = nullptr;

private:
    void createComponents(QWidget& form, TClock& clock);
    void createMenu(QWidget& form);
};
