#include "app/SleepTimer.h"

#include "playback/AudioEngine.h"

#include <algorithm>
#include <cmath>

TSleepTimer::TSleepTimer(double timeScale, QObject* parent)
    : QObject(parent), FTimeScale(timeScale) {
    FFadeLength = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double>(kFadeSeconds * FTimeScale));
    connect(&FTicker, &QTimer::timeout, this, [this] { tick(); });
}

void TSleepTimer::start(int minutes) {
    const bool wasFading = FFading;
    FMinutes = std::max(0, minutes);
    FFading = false;
    FLastLeft = -1;
    if (wasFading)
        EngineSetGain(1.0f);
    if (FMinutes == 0) {
        FTicker.stop();
    } else {
        FEnd = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                   std::chrono::duration<double>(FMinutes * 60.0 * FTimeScale));
        FTicker.start(std::max(1, int(std::lround(1000 * std::min(1.0, FTimeScale * 60)))));
    }
    emit changed();
}

int TSleepTimer::minutesLeft() const {
    if (FMinutes == 0 || FFading)
        return 0;
    const double seconds =
        std::chrono::duration<double>(FEnd - TClock::now()).count() / FTimeScale;
    return std::max(1, int(std::ceil(std::max(0.0, seconds) / 60.0)));
}

void TSleepTimer::tick() {
    const auto now = TClock::now();
    if (!FFading) {
        if (now < FEnd) {
            if (const int left = minutesLeft(); left != FLastLeft) {
                FLastLeft = left;
                emit changed();
            }
            return;
        }
        // The count is up: the fade begins now (the count's tick may come a little after
        // its end), in steps of a tenth of a second; the engine ramps each step across
        // its period.
        FFading = true;
        FEnd = now;
        FTicker.start(100);
        emit changed();
    }
    const double done = std::clamp(
        std::chrono::duration<double>(now - FEnd) / std::chrono::duration<double>(FFadeLength),
        0.0, 1.0);
    // Amplitude falls with the square of the time left: a fade the ear hears as even.
    EngineSetGain(float((1.0 - done) * (1.0 - done)));
    if (done < 1.0)
        return;
    FTicker.stop();
    FMinutes = 0;
    FFading = false;
    if (OnExpired)
        OnExpired();
    EngineSetGain(1.0f); // the stream has stopped: the next one plays at full gain
    emit changed();
}
