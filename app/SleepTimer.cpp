#include "app/SleepTimer.h"

#include "engine/AudioEngine.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

class TSteadySleepClock : public TSleepClock {
public:
    TSteadySleepClock() {
        QObject::connect(&FTicker, &QTimer::timeout, [this] {
            if (OnTick)
                OnTick();
        });
    }
    TTimePoint now() const override { return std::chrono::steady_clock::now(); }
    void startTicks(std::chrono::milliseconds interval) override { FTicker.start(interval); }
    void stopTicks() override { FTicker.stop(); }

private:
    QTimer FTicker;
};

} // namespace

std::unique_ptr<TSleepClock> SteadySleepClock() {
    return std::make_unique<TSteadySleepClock>();
}

TSleepTimer::TSleepTimer(double timeScale, QObject* parent, std::unique_ptr<TSleepClock> clock)
    : QObject(parent), FTimeScale(timeScale) {
    FFadeLength = std::chrono::milliseconds(std::lround(kFadeSeconds * 1000.0 * FTimeScale));
    setClock(clock ? std::move(clock) : SteadySleepClock());
}

TSleepTimer::~TSleepTimer() = default;

void TSleepTimer::setClock(std::unique_ptr<TSleepClock> clock) {
    FClock = std::move(clock);
    FClock->OnTick = [this] { tick(); };
}

void TSleepTimer::start(int minutes) {
    const bool wasFading = FFading;
    FMinutes = std::max(0, minutes);
    FFading = false;
    FLastLeft = -1;
    if (wasFading)
        EngineSetGain(1.0f, 0);
    if (FMinutes == 0) {
        FClock->stopTicks();
    } else {
        FEnd = FClock->now() + std::chrono::duration_cast<TSleepClock::TTimePoint::duration>(
                                   std::chrono::duration<double>(FMinutes * 60.0 * FTimeScale));
        FClock->startTicks(std::chrono::milliseconds(
            std::max(1, int(std::lround(1000 * std::min(1.0, FTimeScale * 60))))));
    }
    emit changed();
}

int TSleepTimer::minutesLeft() const {
    if (FMinutes == 0 || FFading)
        return 0;
    const double seconds = std::chrono::duration<double>(FEnd - FClock->now()).count() / FTimeScale;
    return std::max(1, int(std::ceil(std::max(0.0, seconds) / 60.0)));
}

void TSleepTimer::tick() {
    const auto now = FClock->now();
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
        EngineSetGain(0.0f, static_cast<DWORD>(FFadeLength.count()));
        FClock->startTicks(std::chrono::milliseconds(100));
        emit changed();
        return;
    }
    // The stream stops once the fade has been heard: its length, and what the output
    // still held when it began.
    if (now - FEnd < FFadeLength + kHeldByOutput)
        return;
    FClock->stopTicks();
    FMinutes = 0;
    FFading = false;
    if (OnExpired)
        OnExpired();
    EngineSetGain(1.0f, 0); // the stream has stopped: the next one plays at full gain
    emit changed();
}
