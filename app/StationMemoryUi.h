#pragma once
// The station's memory as the listener uses it: its size from the settings file (read
// only, the player never writes it), Pause (it reads Resume while paused), Back to live
// and the winds within the memory, from the menu, the keys and the desktop's media
// controls. The engine keeps the memory; this tells it what to do with the stream that
// plays.
//
// UI thread only.

#include <QObject>

#include <functional>

class TMainLayout;
class TNowPlayingPublisher;
namespace platform {
class TIniFile;
} // namespace platform

class TStationMemoryUi : public QObject {
    Q_OBJECT
public:
    // layout: Pause1 and BackToLive1, whose handlers this connects; publisher: what plays,
    // told again after each change; showPlayback: the window's items that follow what
    // plays, after each change.
    TStationMemoryUi(const TMainLayout& layout, TNowPlayingPublisher& publisher,
                     std::function<void()> showPlayback, QObject* parent);

    // The engine's memory of each stream: the settings file's keys of section `section`,
    // their defaults where they are missing or out of range, their most where they ask
    // for more.
    static void applySettings(const platform::TIniFile& settings, const char* section);

    // Pauses the stream playing (its station goes on being read into its memory), or
    // resumes it where it paused.
    void Pause1Click();
    // Jumps to the station's newest audio, as a fresh join.
    void BackToLive1Click();
    // Winds the place heard back (< 0) or on within the station's memory.
    void seekBy(int milliseconds);
    // Pause or Resume, enabled while a stream plays; Back to live, enabled while it plays
    // behind live.
    void showItems();

private:
    // After a change: the desktop and the menu follow.
    void changed();

    const TMainLayout& FLayout;
    TNowPlayingPublisher& FPublisher;
    const std::function<void()> FShowPlayback;
};
