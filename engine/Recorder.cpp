// The recorder's owner and reader side: starts and leaves its writer thread, and turns the
// reader's calls into queued commands (the parts are named in the header).
#include "engine/Recorder.h"

#include "engine/RecordQueue.h"
#include "engine/RecordWriter.h"
#include "platform/StartPriority.h"

#include <chrono>
#include <cstdint>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kestrova::engine {

namespace {

using namespace std::chrono_literals;

// The destructor's wait for the writer to finish the file: a healthy disk needs
// milliseconds; one that takes longer is hung or failing, and the program's close must not
// hang with it.
constexpr auto kFinishWait = 1500ms;

using TCommand = TRecordCommand;

} // namespace

TRecorder::TRecorder(std::string folder, std::string stationHost, TRecorderOptions options) {
    try {
        FCore = std::make_shared<TRecordQueue>(std::move(folder), std::move(stationHost),
                                               std::move(options));
    } catch (...) {
        return; // state() reads rsFailed
    }
    try {
        FCore->writer =
            platform::startAtStartPriority([core = FCore] { runRecordWriter(core); }, "rec-writer");
    } catch (...) {
        FCore->fail("Cannot record: no thread could be started for it");
        FCore->writerDone = true;
    }
}

TRecorder::~TRecorder() {
    if (!FCore) {
        return;
    }
    TRecordQueue& core = *FCore;
    {
        std::lock_guard lock(core.queueLock);
        core.quit = true;
    }
    core.queueCv.notify_one();
    if (!core.writer.joinable()) {
        return;
    }
    bool done = false;
    {
        std::unique_lock lock(core.statusLock);
        done = core.doneCv.wait_for(lock, kFinishWait, [&core] { return core.writerDone; });
    }
    if (done) {
        core.writer.join();
    } else {
        core.abandon.store(true, std::memory_order_release);
        core.writer.detach(); // its share of the core keeps what it uses
    }
}

void TRecorder::beginSource(const TRecordSource& source) noexcept {
    if (!FCore || FCore->dead.load(std::memory_order_acquire)) {
        return;
    }
    try {
        TCommand c;
        c.kind = TCommand::TKind::ckSource;
        c.source = std::make_shared<const TRecordSource>(source);
        FCore->push(std::move(c), true);
    } catch (...) {
        FCore->fail("Recording stopped: out of memory");
    }
}

void TRecorder::packet(const std::uint8_t* data, std::size_t size, std::int64_t pts,
                       std::int64_t duration) noexcept {
    if (!FCore || FCore->dead.load(std::memory_order_acquire) || !data || size == 0 ||
        size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return;
    }
    try {
        TCommand c;
        c.kind = TCommand::TKind::ckPacket;
        c.bytes.reserve(size + AV_INPUT_BUFFER_PADDING_SIZE);
        c.bytes.assign(data, data + size);
        c.bytes.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        c.size = size;
        c.pts = pts;
        c.duration = duration;
        c.at = std::chrono::system_clock::now();
        FCore->push(std::move(c), false);
    } catch (...) {
        FCore->fail("Recording stopped: out of memory");
    }
}

void TRecorder::title(const std::string& utf8Title) noexcept {
    if (!FCore || FCore->dead.load(std::memory_order_acquire)) {
        return;
    }
    try {
        TCommand c;
        c.kind = TCommand::TKind::ckTitle;
        c.title = utf8Title;
        FCore->push(std::move(c), true);
    } catch (...) {
        FCore->fail("Recording stopped: out of memory");
    }
}

void TRecorder::stop() noexcept {
    if (!FCore || FCore->dead.load(std::memory_order_acquire)) {
        return;
    }
    try {
        TCommand c;
        c.kind = TCommand::TKind::ckStop;
        FCore->push(std::move(c), true);
    } catch (...) {
        FCore->fail("Recording stopped: out of memory");
    }
}

TRecorder::TState TRecorder::state() const noexcept {
    if (!FCore) {
        return TState::rsFailed;
    }
    std::lock_guard lock(FCore->statusLock);
    return FCore->state;
}

std::string TRecorder::failure() const noexcept {
    try {
        if (!FCore) {
            return "Cannot record: out of memory";
        }
        std::lock_guard lock(FCore->statusLock);
        return FCore->failure;
    } catch (...) {
        return {};
    }
}

std::vector<std::string> TRecorder::filesWritten() const noexcept {
    try {
        if (!FCore) {
            return {};
        }
        std::lock_guard lock(FCore->statusLock);
        return FCore->files;
    } catch (...) {
        return {};
    }
}

} // namespace kestrova::engine
