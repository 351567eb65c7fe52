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

QString BehindLiveText(qint64 milliseconds) {
    const qint64 s = milliseconds / 1000;
    if (s <= 0)
        return {};
    const QString time =
        s >= 3600 ? QStringLiteral("%1:%2:%3")
                        .arg(s / 3600)
                        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(s % 60, 2, 10, QLatin1Char('0'))
                  : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return time + QStringLiteral(" behind live");
}

bool TNowPlayingPublisher::streamSeekable() const {
    if (!streamPlaying())
        return false;
    const DWORD ms = EngineSeekable(StreamHandle.load(std::memory_order_relaxed));
    return ms != BASS_ERROR_DWORD && ms > kSeekableMs;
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
    if (!FBehind.isEmpty())
        tip += QLatin1Char('\n') + FBehind;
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
    const DWORD behind =
        playing ? EngineBehindLive(StreamHandle.load(std::memory_order_relaxed)) : BASS_ERROR_DWORD;
    QString behindText = behind == BASS_ERROR_DWORD ? QString() : BehindLiveText(behind);
    // A pause longer than the memory went on from the oldest audio it kept.
    if (!behindText.isEmpty() && EnginePauseOverran(StreamHandle.load(std::memory_order_relaxed)))
        behindText += QStringLiteral(" (the pause outlasted the memory)");
    const bool titleChanged = title != FNowPlaying;
    if (titleChanged || behindText != FBehind) {
        FNowPlaying = title;
        FBehind = behindText;
        showTip();
    }
    if (titleChanged && OnTitleChanged)
        OnTitleChanged(FNowPlaying);
    if (Mpris)
        Mpris->setState({playing, playing ? FPlayingUrl : QString(), FNowPlaying, VolumeLevel / 5.0,
                         streamPaused(), streamSeekable()});
    if (OnPublished)
        OnPublished();
}
