#include "app/SleepTimer.h"

#include "engine/AudioEngine.h"

#include <algorithm>
#include <cmath>

namespace {
// More than a sound server's buffer holds: the end of the fade is heard before the stop.
constexpr std::chrono::milliseconds kHeldByOutput{600};
} // namespace

TSleepTimer::TSleepTimer(double timeScale, QObject* parent)
    : QObject(parent), FTimeScale(timeScale) {
    FFadeLength = std::chrono::milliseconds(std::lround(kFadeSeconds * 1000.0 * FTimeScale));
    connect(&FTicker, &QTimer::timeout, this, [this] { tick(); });
}

void TSleepTimer::start(int minutes) {
    const bool wasFading = FFading;
    FMinutes = std::max(0, minutes);
    FFading = false;
    FLastLeft = -1;
    if (wasFading)
        EngineSetGain(1.0f, 0);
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
        // The count is up: the engine fades its own gain to nothing over the fade's
        // length of played audio, from now (the count's tick may come a little after
        // its end).
        FFading = true;
        FEnd = now;
        EngineSetGain(0.0f, static_cast<DWORD>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(FFadeLength)
                                    .count()));
        FTicker.start(100);
        emit changed();
        return;
    }
    // The stream stops once the fade has been heard: its length, and what the output
    // still held when it began.
    if (now - FEnd < FFadeLength + kHeldByOutput)
        return;
    FTicker.stop();
    FMinutes = 0;
    FFading = false;
    if (OnExpired)
        OnExpired();
    EngineSetGain(1.0f, 0); // the stream has stopped: the next one plays at full gain
    emit changed();
}
