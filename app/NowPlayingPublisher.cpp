#include "app/NowPlayingPublisher.h"

#include "app/SleepTimer.h"
#include "app/TrayPresence.h"
#include "playback/NowPlaying.h"
#include "playback/PlayerState.h"
#include "playback/Volume.h"

#include <QApplication>

#include <cmath>

TNowPlayingPublisher::TNowPlayingPublisher(TTrayPresence& tray, const bool& recording,
                                           QObject* parent)
    : QObject(parent), FTray(tray), FRecording(recording) {
    showTip();
}

void TNowPlayingPublisher::startBus(TMprisActions actions) {
    actions.positionUs = [this]() -> qint64 {
        const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
        if (!streamPlaying())
            return 0;
        const float seconds = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
        return std::isfinite(seconds) && seconds > 0 ? qint64(double(seconds) * 1e6) : 0;
    };
    Mpris = new TMpris(std::move(actions), this);
}

bool TNowPlayingPublisher::streamPlaying() const {
    const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
    return PlayerState == TPlayerState::psPlaying && stream != 0 &&
           BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED;
}

bool TNowPlayingPublisher::streamPaused() const {
    return streamPlaying() &&
           BASS_ChannelIsActive(StreamHandle.load(std::memory_order_relaxed)) == BASS_ACTIVE_PAUSED;
}

QString TNowPlayingPublisher::trayTip() const {
    const QString name =
        (FRecording ? QApplication::applicationName() + QStringLiteral(" (recording)")
                    : QApplication::applicationName())
            .left(63);
    QString tip = FNowPlaying.isEmpty() ? name : name + QLatin1Char('\n') + ElideTitle(FNowPlaying);
    if (Sleep && Sleep->fading())
        tip += QStringLiteral("\nFalling asleep");
    else if (Sleep && Sleep->minutes() != 0)
        tip += QStringLiteral("\nSleep in %1 min").arg(Sleep->minutesLeft());
    return tip;
}

void TNowPlayingPublisher::showTip() {
    FTray.setTip(trayTip());
}

void TNowPlayingPublisher::publishState() {
    const bool playing = streamPlaying();
    // A stream that stopped, ended or never came takes its title with it.
    const QString title =
        playing ? TitleFromMeta(BASS_ChannelGetTags(StreamHandle.load(std::memory_order_relaxed),
                                                    BASS_TAG_META))
                : QString();
    if (title != FNowPlaying) {
        FNowPlaying = title;
        showTip();
        if (OnTitleChanged)
            OnTitleChanged(FNowPlaying);
    }
    if (Mpris)
        Mpris->setState({playing, playing ? FPlayingUrl : QString(), FNowPlaying,
                         VolumeLevel / 5.0, streamPaused()});
    if (OnPublished)
        OnPublished();
}
