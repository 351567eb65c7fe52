// What one recorder's reader and writer share: the queue of commands bounded in bytes, and
// the recording's state (failed for good, with the message, and the files made).
//
// Sizes: the queue holds at most TRecorderOptions::queueBytes of commands (a command costs
// its packet's bytes, FFmpeg's padding and its own size); the writer takes them in batches
// of kBatchBytes or after kBatchWait, whichever comes first.
// Threads: the reader pushes (one thread at a time), the writer thread takes, the owner
// reads the state; locks: queueLock, then nothing; statusLock, then nothing (never both).
#pragma once

#include "engine/RecordOptions.h"
#include "engine/RecordSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace kestrova::engine {

// The writer gathers packets this long, or until this many bytes wait, before it writes:
// a few wake-ups a second instead of one per packet.
constexpr auto kBatchWait = std::chrono::seconds(1);
constexpr std::size_t kBatchBytes = 64 * 1024;

struct TRecordCommand {
    enum class TKind : std::uint8_t { ckSource, ckPacket, ckTitle, ckStop };
    TKind kind = TKind::ckPacket;
    std::vector<std::uint8_t> bytes; // the packet, then FFmpeg's zeroed input padding
    std::size_t size = 0;            // of the packet
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t duration = 0;
    std::chrono::system_clock::time_point at; // when the reader handed it over
    std::string title;
    std::shared_ptr<const TRecordSource> source;

    // What it holds of the queue's bytes.
    std::size_t cost() const {
        return sizeof(TRecordCommand) + bytes.capacity() + title.capacity();
    }
};

struct TRecordQueue {
    using TState = TRecordState;

    TRecordQueue(std::string folderIn, std::string hostIn, TRecorderOptions optionsIn)
        : folder(std::move(folderIn)), host(std::move(hostIn)), options(std::move(optionsIn)) {}

    // Any thread: the recording has failed for good with `message` (the first one counts).
    void fail(const std::string& message);
    // Reader: queues `c` unless the recording is dead or the queue full (which fails the
    // recording); `urgent` wakes the writer at once.
    void push(TRecordCommand&& c, bool urgent);
    // Writer: the state, unless the recording failed already.
    void setState(TState next);

    // --- immutable
    const std::string folder;
    const std::string host;
    const TRecorderOptions options;

    // --- guarded by queueLock; queueCv wakes the writer
    std::mutex queueLock;
    std::condition_variable queueCv;
    std::deque<TRecordCommand> queue;
    std::size_t queuedBytes = 0; // of commands queued or being written
    bool urgent = false;
    bool quit = false; // the owner is going: finish and end
    // The reader's side of things, to drop what the writer would ignore anyway.
    bool readerHasSource = false;
    std::string readerTitle;

    // --- any thread
    std::atomic<bool> dead{false};       // failed: the reader's calls do nothing
    std::atomic<bool> overflowed{false}; // the queue ran full: the writer ends the file
    std::atomic<bool> abandon{false};    // the owner left: drop the queue, finish, end

    // --- guarded by statusLock; doneCv tells the owner the writer ended
    mutable std::mutex statusLock;
    std::condition_variable doneCv;
    TState state = TState::rsRecording;
    std::string failure;
    std::vector<std::string> files;
    bool writerDone = false;

    std::thread writer; // the owner's
};

} // namespace kestrova::engine
