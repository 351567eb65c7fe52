// One file a recording writes: its descriptor behind FFmpeg's custom I/O (so that every
// write's errno is ours), an optional muxer, the packets' timestamps in the file, and its
// end, cut back to the last whole packet after a failed write. Writer thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrova::engine {

struct TRecordFile {
    TRecordFile() = default;
    TRecordFile(const TRecordFile&) = delete;
    TRecordFile& operator=(const TRecordFile&) = delete;
    ~TRecordFile() { release(); }

    // Creates `path` for reading and writing, never over an existing file (O_EXCL, which
    // also refuses a symbolic link; read for FLAC's header at the end). 0 or errno.
    int create(const std::string& pathIn);
    // The custom I/O on the descriptor; false without memory.
    bool openIo();
    // The packet's timestamp in this file, in the source's time base: the source's own,
    // from 0, while it runs on steadily; carried on from the end of the packet before
    // where it goes back or jumps (a reconnect, a new Ogg chain).
    std::int64_t fileTime(std::int64_t pts, std::int64_t duration);
    // Writes the trailer (MP3's Info frame) and FLAC's sample count; after a failed
    // write, or a trailer that did not fit, the file ends with its last whole packet.
    // 0 or the errno of the first failed write.
    int finish();
    // Frees FFmpeg's state and closes the file; false when the close reported an error.
    bool release();

    int fd = -1;
    std::string path;
    AVIOContext* io = nullptr;
    AVFormatContext* mux = nullptr; // nullptr: the packets' bytes go to `io` as they are
    AVPacket* packet = nullptr;
    AVRational sourceBase{1, 1};
    std::function<void()> beforeWrite;
    int writeError = 0;                    // errno of the first failed write
    std::int64_t goodEnd = 0;              // bytes that end with a whole packet (or page)
    std::int64_t lastDts = AV_NOPTS_VALUE; // in the muxer's time base
    unsigned packets = 0;                  // written whole
    // Timestamps, in the source's time base.
    bool started = false;
    bool rebase = false; // the next packet follows on whatever its pts says
    std::int64_t base = 0;
    std::int64_t next = 0; // where the next packet should begin
    std::int64_t maxGap = 1;
    bool flac = false; // its STREAMINFO gets the sample count at the end
    int sampleRate = 0;

private:
    static int writeTo(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seekIn(void* opaque, std::int64_t offset, int whence);
    void cutBack();
};

} // namespace kestrova::engine
