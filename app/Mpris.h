#pragma once
// The player on the desktop's session bus as an MPRIS2 media player
// (org.mpris.MediaPlayer2.kestrova): panel media widgets, the lock screen, media keys and
// command-line clients see what plays and control it. Nothing grabs keys: the desktop
// maps its media keys to these calls.
//
// Every call is answered at once and its action queued on the UI thread: Play starts a
// connect that serves events for seconds while it waits, Quit ends the program, and
// neither may hold back or lose the answer. The program tells what changed (setState);
// PropertiesChanged goes out for PlaybackStatus, Metadata and Volume whatever changed them
// (the window, the tray, the bus), since Qt sends none by itself.
//
// Pause pauses the stream (its station goes on being read into its memory) and Play or
// PlayPause resume it where it paused; Stop ends the stream, paused or not, and Play then
// joins the station again.
//
// Without a session bus (none running, or DBUS_SESSION_BUS_ADDRESS "disabled:") nothing is
// registered and nothing is reported. UI thread only.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

struct TMprisState {
    bool playing = false; // a stream plays (also while it reconnects)
    QString url;          // the address playing
    QString title;        // the title heard now, cleaned; empty when none is known
    double volume = 1.0;  // the gauge's level ÷ 5
    bool paused = false;  // the stream playing is paused
    bool canSeek = false; // its memory holds more than a few seconds
    bool operator==(const TMprisState&) const = default;
};

// What the calls do, each run from the UI thread's event loop after the call was answered.
struct TMprisActions {
    std::function<void()> raise;
    std::function<void()> quit;
    std::function<void()> play;                      // as ON when nothing plays
    std::function<void()> stop;                      // ends the stream
    std::function<void()> pause;                     // pauses a stream that plays
    std::function<void()> resume;                    // goes on where it paused
    std::function<void(const QString& uri)> openUri; // one MprisUriRefusal lets through
    std::function<void(double fraction)> setVolume;
    std::function<qint64()> positionUs; // the play time
    // Winds the place heard back (< 0) or on within the station's memory.
    std::function<void(qint64 offsetUs)> seek;
};

class TMpris : public QObject {
    Q_OBJECT
public:
    TMpris(TMprisActions actions, QObject* parent = nullptr);
    ~TMpris() override;

    // The bus name held, or empty when there is no session bus (or no name could be had).
    const QString& serviceName() const { return FServiceName; }

    // Sends PropertiesChanged for what differs from the last state.
    void setState(const TMprisState& state);

    // --- for the interfaces
    const TMprisState& state() const { return FState; }
    QVariantMap metadata() const;
    const TMprisActions& actions() const { return FActions; }
    // Runs `action` once the call being answered has returned.
    void queue(std::function<void()> action);
    // Seek and SetPosition: winds by `offsetUs`, then tells the bus the position.
    void seekBy(qint64 offsetUs);

private:
    TMprisActions FActions;
    TMprisState FState;
    QString FServiceName;
    quint64 FTrack = 0; // counts the tracks (title or address changes) for their ids
};

// The most characters (QString's count) that Open URL...'s field lets one type, and so the
// longest address OpenUri plays.
constexpr qsizetype kOpenUrlMaxLength = 255;

// PlaybackStatus: "Playing", "Paused" or "Stopped".
QString PlaybackStatusOf(const TMprisState& state);

// Why OpenUri refuses `uri`, for its error reply; empty for an address it plays: http://
// or https:// (any case) with something after it, at most kOpenUrlMaxLength characters.
QString MprisUriRefusal(const QString& uri);
