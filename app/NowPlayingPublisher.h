#pragma once
// What plays, told to the desktop: reads the stream that plays and the title heard and
// hands them to the tray tip, the player on the session bus (MPRIS) and assistive
// technology where they changed. Owns the bus's player, the title heard now and the
// address that plays.
//
// UI thread only.

#include "app/Mpris.h"

#include <QObject>
#include <QString>

#include <functional>

class TSleepTimer;
class TTrayPresence;

// How far behind live the listener is, for the tray tip and the readout's accessible
// text: "2:15 behind live", "1:02:15 behind live" past an hour; empty under a second.
QString BehindLiveText(qint64 milliseconds);

class TNowPlayingPublisher : public QObject {
    Q_OBJECT
public:
    // tray: where the tip goes, from now on; recording: the window's recording flag, which
    // the tip tells.
    TNowPlayingPublisher(TTrayPresence& tray, const bool& recording, QObject* parent);

    // The sleep timer whose minutes the tip tells (the window makes it at start-up).
    void setSleepTimer(const TSleepTimer* sleep) { Sleep = sleep; }
    // Puts the player on the session bus with the window's commands; the play time it
    // reports is read here.
    void startBus(TMprisActions actions);
    // Null until startBus.
    const TMpris* bus() const { return Mpris; }

    // A stream plays (also while it reconnects, and while it is paused).
    bool streamPlaying() const;
    // The stream playing is paused.
    bool streamPaused() const;
    // Its memory holds more than a few seconds to wind back over.
    bool streamSeekable() const;
    static constexpr unsigned kSeekableMs = 5000;
    // The address of the stream playing (the one its connect opened), for the desktop.
    void setPlayingUrl(const QString& url) { FPlayingUrl = url; }
    // The station title heard now, cleaned; empty while none is known or nothing plays.
    const QString& title() const { return FNowPlaying; }
    // BehindLiveText of the stream playing, as last published; empty when live.
    const QString& behindLive() const { return FBehind; }

    // Reads what plays now and hands it to the tray tip, the bus and assistive technology
    // where it changed.
    void publishState();
    // The tip again, once recording or the sleep timer changed.
    void showTip();
    QString trayTip() const;

    // Raised when the title heard changed (also to none), once the tip shows it.
    std::function<void(const QString& title)> OnTitleChanged;
    // Raised after each publishState, for assistive technology to look at what changed.
    std::function<void()> OnPublished;

private:
    TTrayPresence& FTray;
    const bool& FRecording;
    const TSleepTimer* Sleep = nullptr;
    // The player on the session bus for the desktop's media controls; without a bus it
    // holds no name.
    TMpris* Mpris = nullptr;
    QString FNowPlaying;
    QString FBehind;
    QString FPlayingUrl;
};
