#pragma once
// The skin for people who do not use the mouse or do not see the screen.
//
// Screen readers: each control of the skin is its own widget, so each gets a name, a
// role, its value and its actions through Qt's accessibility interfaces (on Linux the
// AT-SPI bus): "Play" (the ON button, a push button even while it is hidden, as it is
// until the pointer comes over it), "Volume" (a slider of six steps, 0..5), "Menu",
// the readout (a status bar that says in words what it shows), the analyser (a picture
// whose description reads "No signal" while it shows that frame), the recording mark (a
// picture named "Recording", shown only while recording), the About box's links.
// The readout announces each change of state once (connecting, playing, paused, stopped,
// not available, the banner), never the ticking time or the banner's scrolling.
//
// A screen reader speaks each new title heard, once (TAnnouncer), and T asks what plays:
// "Artist - Title, 01:23" (the title heard and the play time), "Playing, 01:23" without a
// title, else what the readout says ("Stopped", "Connecting", "Not available").
//
// Keys on the skin: Space or Enter does what ON does; Up/Down and +/- step the volume
// as left/right presses on the gauge do; the Menu key, Shift+F10 or M opens the menu at
// the skin (Escape closes it). While keys are in use the ON button shows its lit look as
// the focus mark; a move or press of the mouse or leaving the window takes it away, so
// mouse users see nothing new.
//
// UI thread only.

#include <QObject>
#include <QString>

#include <functional>

class QWidget;
class TAnnouncer;
class TMainLayout;

// What the keys and assistive technology ask of the window, and what they read of it.
struct TSkinActions {
    std::function<void()> play;                         // as ON
    std::function<void(Qt::MouseButton button)> volume; // a press on the gauge
    std::function<void()> pause;                        // pauses, or resumes a paused stream
    std::function<void(int milliseconds)> seek;         // winds back (< 0) or on
    std::function<QString()> title;                     // the title heard, empty when none
    std::function<QString()> behindLive;                // "2:15 behind live", empty when live
};

class TSkinAccess : public QObject {
    Q_OBJECT
public:
    // Installs the accessible interfaces (once per process) and the keys for `window`, a
    // top-level window whose skin `layout` has built.
    TSkinAccess(QWidget& window, const TMainLayout& layout, TSkinActions actions);

    // After each tick of the state timer and each change of volume: announces a change
    // of the readout's state or of the gauge's value.
    void stateMaybeChanged();

    // A title was heard ("" when the stream has none any more): a new one is said.
    void titleHeard(const QString& title);

    // What the readout says now, in words.
    QString readoutSpeech() const;
    // What T says: the readout's words, with the title heard while playing.
    QString playingSpeech() const;
    QWidget& window() const { return FWindow; }
    const TMainLayout& layout() const { return FLayout; }
    const TSkinActions& actions() const { return FActions; }
    TAnnouncer& announcer() const { return *FAnnouncer; }
    // Whether the ON button shows as the keyboard's focus mark.
    bool focusMarkShown() const { return FMarkShown; }

signals:
    // With each announcement of the readout, what it says (the accessibility event itself
    // reaches only a platform with a bridge; tests listen here).
    void readoutAnnounced(const QString& speech);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void showFocusMark(bool on);

    QWidget& FWindow;
    const TMainLayout& FLayout;
    const TSkinActions FActions;
    TAnnouncer* FAnnouncer;
    QString FSpokenTitle;  // the title last said
    int FSpokenState = -1; // the readout's state last announced
    int FSpokenVolume = -1;
    bool FMarkShown = false;
};

// Opens the popup menu at the skin (under the menu button), without waiting for it to
// close: keys and assistive technology open it this way.
void OpenMenuAtSkin(const TMainLayout& layout);
