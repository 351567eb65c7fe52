// Recording on and off, songs saved, and the stopped recorders' end (see the header).
#include "engine/RecordingSwitch.h"

#include "engine/AudioEngine.h"
#include "engine/RecordName.h"

#include <utility>

namespace kestrova::engine {

void TRecordingSwitch::setFolderLocked(const std::string& folder) {
    FRecordFolder = folder;
    FRecordFailure.clear();
}

std::shared_ptr<TRecorder> TRecordingSwitch::makeRecorderLocked(const TStream& stream) {
    try {
        return std::make_shared<TRecorder>(FRecordFolder, addressHost(stream.url()));
    } catch (...) { // no memory or no thread: that stream goes unrecorded
        FRecordFailure = "Cannot record: out of memory or threads";
        return nullptr;
    }
}

void TRecordingSwitch::leaveToJanitorLocked(std::shared_ptr<TRecorder> recorder) {
    FRecordersDone.push_back(std::move(recorder));
    FJanitor.ring();
}

void TRecordingSwitch::endRecordingLocked(TStream& stream) {
    if (std::shared_ptr<TRecorder> old = stream.setRecorder(nullptr)) {
        old->stop();
        if (old->state() == TRecorder::TState::rsFailed && !FRecordFolder.empty() &&
            FRecordFailure.empty()) {
            FRecordFailure = old->failure();
        }
        leaveToJanitorLocked(std::move(old));
    }
}

void TRecordingSwitch::noteFailureLocked(const TStream& stream) {
    if (!FRecordFailure.empty()) {
        return;
    }
    if (const auto r = stream.recorder(); r && r->state() == TRecorder::TState::rsFailed) {
        FRecordFailure = r->failure();
    }
}

std::uint32_t TRecordingSwitch::recordStateLocked(std::string& failure) const {
    if (FRecordFolder.empty()) {
        failure.clear();
        return ENGINE_RECORD_OFF;
    }
    failure = FRecordFailure;
    return failure.empty() ? ENGINE_RECORD_ON : ENGINE_RECORD_FAILED;
}

std::shared_ptr<TRecorder> TRecordingSwitch::makeSaverLocked(const std::string& folder,
                                                             const std::string& host) {
    try {
        auto recorder = std::make_shared<TRecorder>(folder, host);
        FSavers.push_back(recorder);
        return recorder;
    } catch (...) { // no memory or no thread for it
        return nullptr;
    }
}

std::uint32_t TRecordingSwitch::saveStateLocked(std::string& failure) {
    failure.clear();
    bool saving = false;
    for (auto it = FSavers.begin(); it != FSavers.end();) {
        const TRecorder::TState state = (*it)->state();
        if (state == TRecorder::TState::rsRecording) {
            saving = true;
            ++it;
            continue;
        }
        if (state == TRecorder::TState::rsFailed && failure.empty()) {
            failure = (*it)->failure();
        }
        // The janitor lets it go once the reader has.
        leaveToJanitorLocked(std::move(*it));
        it = FSavers.erase(it);
    }
    return !failure.empty() ? ENGINE_RECORD_FAILED : saving ? ENGINE_RECORD_ON : ENGINE_RECORD_OFF;
}

void TRecordingSwitch::stopSaversLocked() {
    for (auto& saver : FSavers) {
        saver->stop();
        FRecordersDone.push_back(std::move(saver));
    }
    FSavers.clear();
}

bool TRecordingSwitch::letGoLocked(std::unique_lock<std::mutex>& lock) {
    if (FRecordersDone.empty()) {
        return false;
    }
    std::vector<std::shared_ptr<TRecorder>> done;
    std::vector<std::shared_ptr<TRecorder>> held;
    for (auto& r : FRecordersDone) {
        (r.use_count() == 1 ? done : held).push_back(std::move(r));
    }
    FRecordersDone = std::move(held);
    if (done.empty()) {
        return false;
    }
    lock.unlock();
    done.clear(); // finishes their files
    lock.lock();
    return true;
}

} // namespace kestrova::engine
