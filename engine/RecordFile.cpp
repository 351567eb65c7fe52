// A recording's file on its descriptor (see the header).
#include "engine/RecordFile.h"

#include "engine/RecordContainer.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::engine {

int TRecordFile::create(const std::string& pathIn) {
    path = pathIn;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
}

bool TRecordFile::openIo() {
    constexpr int kIoBufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer) {
        io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &TRecordFile::writeTo,
                                &TRecordFile::seekIn);
    }
    if (!io) {
        av_free(buffer);
    }
    return io != nullptr;
}

bool TRecordFile::release() {
    if (mux) {
        avformat_free_context(mux);
        mux = nullptr;
    }
    av_packet_free(&packet);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    bool closed = true;
    if (fd >= 0) {
        closed = ::close(fd) == 0;
        fd = -1;
    }
    return closed;
}

int TRecordFile::writeTo(void* opaque, std::uint8_t* data, int size) {
    auto& f = *static_cast<TRecordFile*>(opaque);
    if (f.beforeWrite) {
        f.beforeWrite();
    }
    int left = size;
    while (left > 0) {
        const ssize_t n = ::write(f.fd, data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (f.writeError == 0) {
                f.writeError = errno;
            }
            return AVERROR(errno);
        }
        data += n;
        left -= static_cast<int>(n);
    }
    return size;
}

std::int64_t TRecordFile::seekIn(void* opaque, std::int64_t offset, int whence) {
    auto& f = *static_cast<TRecordFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(f.fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(f.fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

std::int64_t TRecordFile::fileTime(std::int64_t pts, std::int64_t duration) {
    std::int64_t t = next;
    if (!started) {
        started = true;
        base = pts == AV_NOPTS_VALUE ? 0 : pts;
        t = 0;
    } else if (pts != AV_NOPTS_VALUE) {
        if (rebase || __builtin_sub_overflow(pts, base, &t) || t < next || t - next > maxGap) {
            t = next;
            if (__builtin_sub_overflow(pts, next, &base)) {
                base = pts; // from here on each packet follows on from the one before
            }
        }
    }
    rebase = false;
    const std::int64_t step = duration > 0 && duration <= maxGap ? duration : 1;
    if (__builtin_add_overflow(t, step, &next)) {
        next = t;
    }
    return t;
}

void TRecordFile::cutBack() {
    if (::ftruncate(fd, goodEnd) != 0) {
        return; // it keeps the broken tail: nothing better to do
    }
    io->error = 0;
    avio_seek(io, goodEnd, SEEK_SET);
}

int TRecordFile::finish() {
    int error = writeError;
    if (error != 0) {
        cutBack();
    }
    if (mux && av_write_trailer(mux) < 0 && writeError == 0) {
        writeError = EIO;
    }
    avio_flush(io);
    if (writeError != 0 && error == 0) {
        error = writeError;
    }
    if (writeError != 0 || io->error < 0) {
        cutBack(); // the trailer's new bytes did not fit: the file ends with its last packet
    } else {
        goodEnd = avio_tell(io);
    }
    if (flac) {
        // The muxer wrote "fLaC", a STREAMINFO block header and our STREAMINFO first.
        std::array<std::uint8_t, kFlacHeadBytes> head{};
        if (::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            flacFileHead(head.data())) {
            const AVRational samples{1, sampleRate > 0 ? sampleRate : 1};
            setFlacTotalSamples(head.data() + 8, static_cast<std::uint64_t>(
                                                     av_rescale_q(next, sourceBase, samples)));
            // A file whose count cannot be written still plays, its length unknown.
            if (::pwrite(fd, head.data() + 8 + 13, 5, 8 + 13) != 5 && error == 0) {
                error = errno;
            }
        }
    }
    if (!release() && error == 0) {
        error = errno;
    }
    return error;
}

} // namespace kestrova::engine
