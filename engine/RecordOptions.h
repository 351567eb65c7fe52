// What a recorder is made with and the states it can be in: shared by the recorder's
// owner side (Recorder.h) and the queue its writer thread works from (RecordQueue.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrova::engine {

enum class TRecordState : std::uint8_t {
    rsRecording, // writing, or waiting for the next packet
    rsFailed,    // for good: failure() says why; files written so far are whole
    rsStopped,   // stop() was handed over and the last file is finished
};

struct TRecorderOptions {
    // Bytes of packets waiting for the disk, at most: 8 MiB is over 3 minutes of a 320 kbps
    // MP3 station and over a minute of 16-bit stereo FLAC at 44.1 kHz.
    std::size_t queueBytes = std::size_t{8} << 20;
    // Tests only: runs on the writer thread before each write to a file, to stand in for a
    // slow or hung disk.
    std::function<void()> beforeWrite;
};

} // namespace kestrova::engine
