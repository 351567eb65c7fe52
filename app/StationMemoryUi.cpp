#include "app/StationMemoryUi.h"

#include "app/MainLayout.h"
#include "app/NowPlayingPublisher.h"
#include "engine/AudioEngine.h"
#include "platform/IniFile.h"
#include "playback/PlayerState.h"

#include <QAction>

#include <algorithm>

namespace {
// The keys of the settings file that set the memory, their defaults, and the most they may
// ask for, so that a slip of a digit cannot take the machine's memory.
constexpr const char* kMemoryMinutesKey = "MemoryMinutes";
constexpr const char* kMemoryMiBKey = "MemoryMiB";
constexpr int kMemoryMinutes = 30;
constexpr int kMemoryMiB = 32;
constexpr int kMostMemoryMinutes = 24 * 60;
constexpr int kMostMemoryMiB = 1024;
} // namespace

TStationMemoryUi::TStationMemoryUi(const TMainLayout& layout, TNowPlayingPublisher& publisher,
                                   std::function<void()> showPlayback, QObject* parent)
    : QObject(parent), FLayout(layout), FPublisher(publisher),
      FShowPlayback(std::move(showPlayback)) {
    connect(layout.Pause1, &QAction::triggered, this, [this] { Pause1Click(); });
    connect(layout.BackToLive1, &QAction::triggered, this, [this] { BackToLive1Click(); });
}

void TStationMemoryUi::applySettings(const platform::TIniFile& settings, const char* section) {
    // A value out of range reads as the default, one past the most as the most.
    const auto key = [&](const char* name, int fallback, int most) {
        const std::int32_t v = settings.readInteger(section, name, fallback);
        return v < 1 ? fallback : std::min(v, most);
    };
    EngineSetMemory(DWORD(key(kMemoryMinutesKey, kMemoryMinutes, kMostMemoryMinutes)) * 60,
                    DWORD(key(kMemoryMiBKey, kMemoryMiB, kMostMemoryMiB)) << 20);
}

void TStationMemoryUi::Pause1Click() {
    if (!FPublisher.streamPlaying())
        return;
    const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
    if (FPublisher.streamPaused())
        BASS_StreamPlay(stream, -1, 0); // on from where it paused
    else
        EnginePause(stream);
    changed();
}

void TStationMemoryUi::BackToLive1Click() {
    if (!FPublisher.streamPlaying())
        return;
    EngineBackToLive(StreamHandle.load(std::memory_order_relaxed));
    changed();
}

void TStationMemoryUi::seekBy(int milliseconds) {
    if (!FPublisher.streamPlaying())
        return;
    EngineSeek(StreamHandle.load(std::memory_order_relaxed), milliseconds);
    changed();
}

void TStationMemoryUi::showItems() {
    FLayout.Pause1->setText(FPublisher.streamPaused() ? QStringLiteral("Resume")
                                                      : QStringLiteral("Pause"));
    FLayout.Pause1->setEnabled(FPublisher.streamPlaying());
    FLayout.BackToLive1->setEnabled(FPublisher.streamPlaying() &&
                                    !FPublisher.behindLive().isEmpty());
}

void TStationMemoryUi::changed() {
    FPublisher.publishState();
    FShowPlayback();
}
