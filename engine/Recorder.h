// Saves what a station sends as it is, without decoding it, one file per title, named
// "YYYY-MM-DD HH-MM-SS Artist - Title.ext" (RecordName.h) in a folder of the caller's.
//
// MP3 keeps its frames and gets an ID3v2.3 title tag and an Info header (exact duration);
// AAC keeps its ADTS frames; MPEG layer 2 its frames; Vorbis and Opus go into Ogg, FLAC
// into a native FLAC file, anything else into Matroska, packet by packet, each file starting
// with the codec's headers and with timestamps from 0.
//
// Threads: a stream's reader hands over packets, titles and new sources; they are copied
// into a queue bounded in bytes, which a writer thread of the recorder's own empties onto
// the disk. The reader never waits for the disk: when the queue is full (a disk too slow or
// not answering) the recording fails and the reader's calls do nothing from then on. No
// call lets an exception out; every failure is a state (rsFailed) and a message for the user.
//
// Its parts: RecordQueue (the queue and the state both threads share), RecordWriter (the
// writer thread and each file's life), RecordFile (one file on its descriptor),
// RecordContainer (the container and header bytes, pure), RecordStorage (errno in words).
#pragma once

#include "engine/RecordOptions.h"
#include "engine/RecordSource.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::engine {

struct TRecordQueue;

class TRecorder {
public:
    using TState = TRecordState;

    // Starts the writer thread (at the program's start priority), which creates `folder`
    // and the folders above it when missing. `stationHost` names the file of what comes
    // before the first title (and of parts with an empty title).
    TRecorder(std::string folder, std::string stationHost, TRecorderOptions options = {});
    // Finishes the file: waits up to about 1.5 s for the writer to write what is queued and
    // close it (a healthy disk needs milliseconds). A writer still inside a write then is
    // left behind: it drops what is still queued, finishes the file once the write returns
    // and frees what it uses by itself.
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // --- the stream's reader, one thread at a time, in stream order. Copies and returns.
    // A new demuxer: the stream's start, a reconnect, or recording switched on mid-stream.
    // A source like the current one (same codec, rate, channels, time base and headers)
    // goes on in the same file, its timestamps following on; another one begins a new file,
    // with its headers.
    void beginSource(const TRecordSource& source) noexcept;
    // One demuxed packet of the source's audio stream. `pts` and `duration` in the source's
    // time base; pts may be AV_NOPTS_VALUE. Packets before the first beginSource are dropped.
    void packet(const std::uint8_t* data, std::size_t size, std::int64_t pts,
                std::int64_t duration) noexcept;
    // The station's title (UTF-8): packets from here on go into a new file named after it.
    // The same title again is no change; an empty one names the part after the host.
    void title(const std::string& utf8Title) noexcept;
    // The stream ended: the file is finished. A later beginSource records again, into a new
    // file named after the host until a title comes.
    void stop() noexcept;

    // --- any thread
    TState state() const noexcept;
    std::string failure() const noexcept; // "" unless rsFailed
    // The files made, oldest first (full paths), including one still being written.
    std::vector<std::string> filesWritten() const noexcept;

private:
    std::shared_ptr<TRecordQueue> FCore; // shared with the writer thread
};

} // namespace kestrova::engine
