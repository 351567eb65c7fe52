#include "app/Mpris.h"

#include "playback/NowPlaying.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QTimer>

#include <unistd.h>

#include <utility>

namespace {

const char* const kPath = "/org/mpris/MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// A bus only where one is meant to be: "disabled:" says there is none, and asking would
// cost a failed connect.
bool sessionBusWanted() {
    // An unset variable reads as an empty string and counts as wanted, since Qt may still find a
    // bus by its default address; the constructor then checks the connection itself.
    return !qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").startsWith(QLatin1String("disabled:"));
}

} // namespace

QString PlaybackStatusOf(const TMprisState& state) {
    if (!state.playing)
        return QStringLiteral("Stopped");
    return state.paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QString MprisUriRefusal(const QString& uri) {
    bool web = false;
    for (const char* scheme : {"http://", "https://"}) {
        const QLatin1String s(scheme);
        web = web || (uri.size() > s.size() && uri.startsWith(s, Qt::CaseInsensitive));
    }
    if (!web)
        return QStringLiteral("Only http and https addresses play");
    // Open URL... stops typing there; a longer address would stop the station for one that
    // FFmpeg then cuts short.
    if (uri.size() > kOpenUrlMaxLength)
        return QStringLiteral("The address is %1 characters long; at most %2 play")
            .arg(uri.size())
            .arg(kOpenUrlMaxLength);
    return {};
}

// org.mpris.MediaPlayer2: the application.
class TMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // The adaptor is a child of the TMpris it serves: QtDBus finds adaptors among the registered
    // object's children, and the parent deletes them, so FMpris stays valid for the adaptor's
    // life.
    explicit TMprisRoot(TMpris* mpris) : QDBusAbstractAdaptor(mpris), FMpris(mpris) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QCoreApplication::applicationName(); }
    QString desktopEntry() const { return QGuiApplication::desktopFileName(); }
    QStringList supportedUriSchemes() const {
        return {QStringLiteral("http"), QStringLiteral("https")};
    }
    // What stations send in the formats the engine decodes: MP3, AAC/HE-AAC, Ogg with
    // Vorbis, Opus or FLAC, and FLAC.
    QStringList supportedMimeTypes() const {
        return {QStringLiteral("audio/mpeg"),      QStringLiteral("audio/aac"),
                QStringLiteral("audio/aacp"),      QStringLiteral("audio/ogg"),
                QStringLiteral("application/ogg"), QStringLiteral("audio/opus"),
                QStringLiteral("audio/flac"),      QStringLiteral("audio/x-flac")};
    }

public slots:
    void Raise() { FMpris->queue(FMpris->actions().raise); }
    void Quit() { FMpris->queue(FMpris->actions().quit); }

private:
    TMpris* FMpris;
};

// org.mpris.MediaPlayer2.Player: the playback.
class TMprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit TMprisPlayer(TMpris* mpris) : QDBusAbstractAdaptor(mpris), FMpris(mpris) {}

    QString playbackStatus() const { return PlaybackStatusOf(FMpris->state()); }
    double rate() const { return 1.0; }
    void setRate(double) {} // a live stream plays at its own pace
    QVariantMap metadata() const { return FMpris->metadata(); }
    double volume() const { return FMpris->state().volume; }
    void setVolume(double fraction) {
        FMpris->queue([a = FMpris->actions().setVolume, fraction] { a(fraction); });
    }
    qlonglong position() const { return FMpris->actions().positionUs(); }
    bool canSeek() const { return FMpris->state().canSeek; }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Play() {
        FMpris->queue(FMpris->state().paused ? FMpris->actions().resume : FMpris->actions().play);
    }
    void Pause() { FMpris->queue(FMpris->actions().pause); }
    void Stop() { FMpris->queue(FMpris->actions().stop); }
    void PlayPause() {
        const TMprisState& s = FMpris->state();
        FMpris->queue(s.paused    ? FMpris->actions().resume
                      : s.playing ? FMpris->actions().pause
                                  : FMpris->actions().play);
    }
    void OpenUri(const QString& uri, const QDBusMessage& message) {
        if (const QString refusal = MprisUriRefusal(uri); !refusal.isEmpty()) {
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QDBusError::InvalidArgs, refusal));
            return;
        }
        FMpris->queue([a = FMpris->actions().openUri, uri] { a(uri); });
    }
    // A live stream has no other track; it winds within the station's memory.
    void Next() {}
    void Previous() {}
    void Seek(qlonglong offsetUs) {
        if (FMpris->state().canSeek)
            FMpris->seekBy(offsetUs);
    }
    void SetPosition(const QDBusObjectPath&, qlonglong positionUs) {
        if (FMpris->state().canSeek)
            FMpris->seekBy(positionUs - FMpris->actions().positionUs());
    }

signals:
    void Seeked(qlonglong position);

private:
    TMpris* FMpris;
};

TMpris::TMpris(TMprisActions actions, QObject* parent)
    : QObject(parent), FActions(std::move(actions)) {
    if (!sessionBusWanted())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    // The adaptors come before registerObject, and the object before the name, so a client that
    // sees the name appear finds the whole player already answering.
    new TMprisRoot(this);
    new TMprisPlayer(this);
    if (!bus.registerObject(QString::fromLatin1(kPath), this))
        return;
    // A second copy of the player takes a name of its own.
    const QString name = QStringLiteral("org.mpris.MediaPlayer2.kestrova");
    // The plain name is tried first. If it is taken, process 4711 asks for the name ending in
    // ".kestrova.instance4711"; the process id keeps copies running side by side apart.
    for (const QString& candidate :
         {name, name + QStringLiteral(".instance") + QString::number(::getpid())}) {
        if (bus.registerService(candidate)) {
            FServiceName = candidate;
            return;
        }
    }
    // Without a name the object is withdrawn again and FServiceName stays empty, which later calls
    // read as "not on the bus".
    bus.unregisterObject(QString::fromLatin1(kPath));
}

TMpris::~TMpris() {
    if (FServiceName.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(FServiceName);
    bus.unregisterObject(QString::fromLatin1(kPath));
}

// A zero timer fires when control is back in the event loop, after the slot has returned. With
// this as its context, an action still waiting when the TMpris is destroyed is dropped. An empty
// function is ignored, so raise, quit, play and stop may be left unset.
void TMpris::queue(std::function<void()> action) {
    if (action)
        QTimer::singleShot(0, this, std::move(action));
}

void TMpris::seekBy(qint64 offsetUs) {
    queue([this, offsetUs] {
        if (FActions.seek)
            FActions.seek(offsetUs);
        if (FServiceName.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                         QString::fromLatin1(kPlayerInterface),
                                                         QStringLiteral("Seeked"));
        signal << qlonglong(FActions.positionUs ? FActions.positionUs() : 0);
        QDBusConnection::sessionBus().send(signal);
    });
}

// Track ids are wrapped as QDBusObjectPath because MPRIS wants an object path there, not a string,
// and the artist is a list even for one name. Title and artist are left out when unknown, not sent
// empty.
QVariantMap TMpris::metadata() const {
    QVariantMap m;
    if (!FState.playing) {
        m.insert(QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kNoTrack))));
        return m;
    }
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(
                 QDBusObjectPath(QStringLiteral("/org/kestrova/Player/Track/%1").arg(FTrack))));
    m.insert(QStringLiteral("xesam:url"), FState.url);
    if (!FState.title.isEmpty()) {
        const TTrackParts parts = SplitTitle(FState.title);
        m.insert(QStringLiteral("xesam:title"), parts.title);
        if (!parts.artist.isEmpty())
            m.insert(QStringLiteral("xesam:artist"), QStringList{parts.artist});
    }
    return m;
}

void TMpris::setState(const TMprisState& state) {
    if (state == FState)
        return;
    const TMprisState old = std::exchange(FState, state);
    if (FServiceName.isEmpty())
        return;
    QVariantMap changed;
    if (PlaybackStatusOf(old) != PlaybackStatusOf(state))
        changed.insert(QStringLiteral("PlaybackStatus"), PlaybackStatusOf(state));
    if (old.playing != state.playing || old.url != state.url || old.title != state.title) {
        ++FTrack;
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    if (old.volume != state.volume)
        changed.insert(QStringLiteral("Volume"), state.volume);
    if (old.canSeek != state.canSeek)
        changed.insert(QStringLiteral("CanSeek"), state.canSeek);
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

#include "Mpris.moc"
