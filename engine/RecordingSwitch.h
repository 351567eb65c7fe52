// Recording switched on and off for the engine's streams, and the songs being saved from
// their memory: who records where, what stopped a recording, and the stopped recorders
// the janitor lets go of once no reader holds them.
//
// Threads and locks: guarded by the engine's FLock (methods ending in Locked need it);
// the janitor's letGoLocked lets go of it while recorders finish their files, which may
// wait for the disk (about 1.5 s at most each), so that neither a reader nor an operation
// ever waits for it. A stopped recorder still held by a reader (until its next packet) is
// looked at again every kHeldRetry.
#pragma once

#include "engine/Recorder.h"
#include "engine/Stream.h"
#include "engine/WakeBell.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::engine {

class TRecordingSwitch {
public:
    static constexpr auto kHeldRetry = std::chrono::milliseconds(250);

    // `janitor` is rung when a stopped recorder is left to it.
    explicit TRecordingSwitch(TWakeBell& janitor) : FJanitor(janitor) {}

    // --- Record (every stream now and later)
    bool recordingLocked() const { return !FRecordFolder.empty(); }
    // From now on into `folder` ("": off), with no failure yet.
    void setFolderLocked(const std::string& folder);
    // A recorder for `stream` into the folder; nullptr without memory or a thread for it
    // (the stream goes unrecorded, and recordStateLocked says why).
    std::shared_ptr<TRecorder> makeRecorderLocked(const TStream& stream);
    // Stops the stream's recorder, if any, and keeps it for the janitor.
    void endRecordingLocked(TStream& stream);
    // Keeps the failure of the stream's recorder, when it is the first.
    void noteFailureLocked(const TStream& stream);
    // ENGINE_RECORD_ON or _FAILED while recording (with what stopped it), else _OFF.
    std::uint32_t recordStateLocked(std::string& failure) const;

    // --- Save this song
    // A recorder for a song of a stream from `host` into `folder`; nullptr without memory
    // or a thread for it.
    std::shared_ptr<TRecorder> makeSaverLocked(const std::string& folder, const std::string& host);
    // ENGINE_RECORD_ON while a song is being saved, FAILED once a fault stopped one (then
    // OFF again), else OFF; songs done are left to the janitor.
    std::uint32_t saveStateLocked(std::string& failure);
    // BASS_Free: songs still being saved end with their streams.
    void stopSaversLocked();

    // --- the janitor
    // Lets go of the stopped recorders no reader holds, with the lock let go meanwhile;
    // false when there were none.
    bool letGoLocked(std::unique_lock<std::mutex>& lock);
    // Stopped recorders a reader still holds: look again after kHeldRetry.
    bool heldLocked() const { return !FRecordersDone.empty(); }
    // The janitor's end: the readers have ended, nothing holds them.
    void dropAllLocked() { FRecordersDone.clear(); }

private:
    void leaveToJanitorLocked(std::shared_ptr<TRecorder> recorder);

    TWakeBell& FJanitor;
    // --- guarded by the engine's FLock
    std::string FRecordFolder;  // "" while not recording
    std::string FRecordFailure; // what stopped a recording, until the next switch
    // Songs being saved (saveSong), until saveStateLocked sees them done.
    std::vector<std::shared_ptr<TRecorder>> FSavers;
    // Stopped recorders, let go of by the janitor once no reader holds them: finishing a
    // file may wait for the disk, which neither a reader nor the operations' caller may.
    std::vector<std::shared_ptr<TRecorder>> FRecordersDone;
};

} // namespace kestrova::engine
