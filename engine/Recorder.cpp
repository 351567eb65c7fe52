#include "engine/Recorder.h"

#include "engine/RecordName.h"
#include "platform/StartPriority.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace kestrova::engine {

// What FFmpeg 5.1's demuxers hand over, seen with ffprobe -show_packets -show_data: the
// mp3 demuxer gives one whole MPEG audio frame per packet, from its sync word on (its
// Xing/Info frame is not among them); the aac demuxer and the mpegts demuxer (HLS
// segments included) give one whole ADTS frame per packet, its 7-byte header first, and no
// extradata. Such packets written one after the other are a valid elementary stream, and
// any frame may start a file. Ogg gives Vorbis, Opus and FLAC packets without their
// headers, which sit in the stream's extradata.

namespace {

using namespace std::chrono_literals;

// The destructor's wait for the writer to finish the file: a healthy disk needs
// milliseconds; one that takes longer is hung or failing, and the program's close must not
// hang with it.
constexpr auto kFinishWait = 1500ms;
// The writer gathers packets this long, or until this many bytes wait, before it writes:
// a few wake-ups a second instead of one per packet.
constexpr auto kBatchWait = 1s;
constexpr std::size_t kBatchBytes = 64 * 1024;
// Names taken already get " (2)" up to this; past it the recording fails.
constexpr unsigned kMaxCopies = 999;
// Timestamps that go back, or jump ahead by more than this many seconds (a new demuxer,
// a new Ogg chain), are carried on from the end of the packet before.
constexpr int kMaxGapSeconds = 1;

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool diskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A message for the user about `error` met when making a folder or file in `folder`.
std::string storageMessage(int error, const std::string& folder, bool midFile) {
    if (diskFull(error)) {
        return (midFile ? "Recording stopped: the disk is full ("
                        : "Cannot record: the disk is full (") +
               folder + ")";
    }
    if (error == EACCES || error == EPERM) {
        return "Cannot record: no permission to write in " + folder;
    }
    if (error == EROFS) {
        return "Cannot record: " + folder + " is on a read-only disk";
    }
    return (midFile ? "Recording stopped: writing in " : "Cannot record in ") + folder + ": " +
           errorText(error);
}

bool adtsSync(const std::uint8_t* data, std::size_t size) {
    return size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

struct TContainer {
    const char* muxer;     // FFmpeg's muxer, or nullptr: the packets' bytes as they are
    const char* extension; // with its dot
};

TContainer containerFor(const TRecordSource& source, const std::uint8_t* first, std::size_t size) {
    switch (source.codecId) {
    case AV_CODEC_ID_MP3:
        return {"mp3", ".mp3"};
    case AV_CODEC_ID_MP2:
        return {nullptr, ".mp2"};
    case AV_CODEC_ID_AAC:
        // Raw AAC (from MP4 or FLV, say) gets its ADTS headers from the muxer.
        return {adtsSync(first, size) ? nullptr : "adts", ".aac"};
    case AV_CODEC_ID_VORBIS:
        return {"ogg", ".ogg"};
    case AV_CODEC_ID_OPUS:
        return {"ogg", ".opus"};
    case AV_CODEC_ID_FLAC:
        return {"flac", ".flac"};
    default:
        return {"matroska", ".mka"};
    }
}

// Where FLAC's 34-byte STREAMINFO sits in extradata: alone, or after "fLaC" and its block
// header. nullopt when neither.
std::optional<std::size_t> streaminfoOffset(const std::vector<std::uint8_t>& extradata) {
    constexpr std::size_t kSize = 34;
    if (extradata.size() >= 8 + kSize && std::memcmp(extradata.data(), "fLaC", 4) == 0) {
        return 8;
    }
    if (extradata.size() >= kSize) {
        return 0;
    }
    return std::nullopt;
}

// STREAMINFO bytes 13..17 hold the total sample count (36 bits) under the sample size's low
// 4 bits; bytes 18..33 the MD5 of the decoded audio.
void setFlacTotalSamples(std::uint8_t* streaminfo, std::uint64_t samples) {
    samples = std::min<std::uint64_t>(samples, (std::uint64_t{1} << 36) - 1);
    streaminfo[13] = static_cast<std::uint8_t>((streaminfo[13] & 0xF0) | (samples >> 32));
    for (int i = 0; i < 4; ++i) {
        streaminfo[14 + i] = static_cast<std::uint8_t>(samples >> (24 - 8 * i));
    }
}

// Whether packets of `next` can go on in a file begun with `current`'s headers. (A Vorbis
// station's comment header holds the title heard when one connected, but FFmpeg's Ogg
// demuxer keeps only its vendor string in the extradata.)
bool continues(const TRecordSource& current, const TRecordSource& next) {
    return current.codecId == next.codecId && current.sampleRate == next.sampleRate &&
           current.channels == next.channels && current.timeBaseNum == next.timeBaseNum &&
           current.timeBaseDen == next.timeBaseDen &&
           current.initialPadding == next.initialPadding && current.extradata == next.extradata;
}

struct TCommand {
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
    std::size_t cost() const { return sizeof(TCommand) + bytes.capacity() + title.capacity(); }
};

} // namespace

TRecordSource recordSourceOf(const AVStream& stream) {
    TRecordSource s;
    try {
        const AVCodecParameters& par = *stream.codecpar;
        s.codecId = par.codec_id;
        s.sampleRate = par.sample_rate;
        s.channels = par.ch_layout.nb_channels;
        s.frameSize = par.frame_size;
        s.initialPadding = par.initial_padding;
        s.bitRate = par.bit_rate;
        if (par.extradata && par.extradata_size > 0) {
            s.extradata.assign(par.extradata, par.extradata + par.extradata_size);
        }
        s.timeBaseNum = stream.time_base.num;
        s.timeBaseDen = stream.time_base.den;
    } catch (...) {
        return TRecordSource{};
    }
    return s;
}

struct TRecorder::TCore {
    TCore(std::string folderIn, std::string hostIn, TRecorderOptions optionsIn)
        : folder(std::move(folderIn)), host(std::move(hostIn)), options(std::move(optionsIn)) {}

    // Any thread: the recording has failed for good with `message` (the first one counts).
    void fail(const std::string& message);
    // Reader: queues `c` unless the recording is dead or the queue full; `urgent` wakes
    // the writer at once.
    void push(TCommand&& c, bool urgent);
    static void writerMain(const std::shared_ptr<TCore>& core);

    // --- immutable
    const std::string folder;
    const std::string host;
    const TRecorderOptions options;

    // --- guarded by queueLock; queueCv wakes the writer
    std::mutex queueLock;
    std::condition_variable queueCv;
    std::deque<TCommand> queue;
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

void TRecorder::TCore::fail(const std::string& message) {
    {
        std::lock_guard lock(statusLock);
        if (state != TState::rsFailed) {
            state = TState::rsFailed;
            failure = message;
        }
    }
    dead.store(true, std::memory_order_release);
}

void TRecorder::TCore::push(TCommand&& c, bool urgentCommand) {
    std::unique_lock lock(queueLock);
    if (dead.load(std::memory_order_acquire)) {
        return;
    }
    switch (c.kind) {
    case TCommand::TKind::ckPacket:
        if (!readerHasSource) {
            return;
        }
        break;
    case TCommand::TKind::ckTitle:
        if (c.title == readerTitle) {
            return;
        }
        readerTitle = c.title;
        break;
    case TCommand::TKind::ckSource:
        readerHasSource = true;
        break;
    case TCommand::TKind::ckStop:
        readerHasSource = false;
        readerTitle.clear();
        break;
    }
    const std::size_t cost = c.cost();
    if (cost > options.queueBytes || queuedBytes > options.queueBytes - cost) {
        const std::size_t waiting = queuedBytes;
        urgent = true;
        lock.unlock();
        overflowed.store(true, std::memory_order_release);
        fail("Recording stopped: the disk did not keep up with the station (" +
             std::to_string((waiting + 1023) / 1024) + " KiB waited to be written in " + folder +
             ")");
        queueCv.notify_one();
        return;
    }
    const bool wake = queue.empty() || urgentCommand ||
                      (queuedBytes < kBatchBytes && queuedBytes + cost >= kBatchBytes);
    queue.push_back(std::move(c));
    queuedBytes += cost;
    urgent = urgent || urgentCommand;
    lock.unlock();
    if (wake) {
        queueCv.notify_one();
    }
}

namespace {

// One file being written. Writer thread only.
struct TFile {
    TFile() = default;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    ~TFile() { release(); }

    // Frees FFmpeg's state and closes the file; false when the close reported an error.
    bool release() {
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

    static int writeTo(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seekIn(void* opaque, std::int64_t offset, int whence);

    // The packet's timestamp in this file, in the source's time base: the source's own,
    // from 0, while it runs on steadily; carried on from the end of the packet before
    // where it goes back or jumps (a reconnect, a new Ogg chain).
    std::int64_t fileTime(std::int64_t pts, std::int64_t duration) {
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
};

int TFile::writeTo(void* opaque, std::uint8_t* data, int size) {
    auto& f = *static_cast<TFile*>(opaque);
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

std::int64_t TFile::seekIn(void* opaque, std::int64_t offset, int whence) {
    auto& f = *static_cast<TFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(f.fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(f.fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

} // namespace

// The writer thread's side: the file being written and what names the next one.
class TRecorder::TWriter {
public:
    explicit TWriter(TCore& core) : FCore(core) {}
    void run();

private:
    void handle(TCommand& c);
    void writePacket(const TCommand& c);
    // Creates the file for the packet `first`, with the muxer's header. False when the
    // recording failed (or the packet is to be dropped).
    bool openFile(const TCommand& first);
    void removeFile(const std::string& path);
    bool setUpMuxer(TFile& f, const char* muxer);
    void finishFile();
    void fail(const std::string& message);
    // The folder exists, made when missing; "" or a message for the user.
    std::string makeFolder();
    void setState(TState state);

    TCore& FCore;
    std::unique_ptr<TFile> FFile;
    std::shared_ptr<const TRecordSource> FSource;
    std::string FTitle;   // "" before the first title
    bool FBroken = false; // the writer's own failure: nothing more is written
};

void TRecorder::TWriter::fail(const std::string& message) {
    FBroken = true;
    FCore.fail(message);
}

void TRecorder::TWriter::setState(TState state) {
    std::lock_guard lock(FCore.statusLock);
    if (FCore.state != TState::rsFailed) {
        FCore.state = state;
    }
}

std::string TRecorder::TWriter::makeFolder() {
    const std::string& folder = FCore.folder;
    if (folder.empty()) {
        return "Cannot record: no folder to record into";
    }
    // Each folder from the top down, so that one that exists but is closed to us is
    // passed over as mkdir would not.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) {
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                return error == EACCES || error == EPERM || error == EROFS || diskFull(error)
                           ? storageMessage(error, part.substr(0, part.rfind('/') + 1), false)
                           : "Cannot record: the folder " + folder + " cannot be made (" +
                                 errorText(error) + ")";
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return "Cannot record: the folder " + folder + " cannot be made (" + part +
                   " is not a folder)";
        }
        if (end == std::string::npos || end + 1 >= folder.size()) {
            return {};
        }
    }
}

void TRecorder::TWriter::run() {
    if (std::string problem = makeFolder(); !problem.empty()) {
        fail(problem);
    }
    std::deque<TCommand> batch;
    for (;;) {
        bool quit = false;
        {
            std::unique_lock lock(FCore.queueLock);
            FCore.queueCv.wait(
                lock, [this] { return !FCore.queue.empty() || FCore.quit || FCore.urgent; });
            FCore.queueCv.wait_for(lock, kBatchWait, [this] {
                return FCore.urgent || FCore.quit || FCore.queuedBytes >= kBatchBytes;
            });
            batch.swap(FCore.queue);
            FCore.urgent = false;
        }
        std::size_t written = 0;
        for (TCommand& c : batch) {
            if (!FCore.abandon.load(std::memory_order_acquire)) {
                handle(c);
            }
            written += c.cost();
        }
        batch.clear();
        {
            std::lock_guard lock(FCore.queueLock);
            FCore.queuedBytes -= written;
            quit = FCore.quit && FCore.queue.empty();
        }
        // What the queue held when it ran full is written; the file ends there.
        if (FCore.overflowed.load(std::memory_order_acquire) && FFile) {
            bool more = false;
            {
                std::lock_guard lock(FCore.queueLock);
                more = !FCore.queue.empty();
            }
            if (!more) {
                finishFile();
                FBroken = true;
            }
        }
        if (quit) {
            break;
        }
    }
    finishFile();
}

void TRecorder::TWriter::handle(TCommand& c) {
    if (FBroken) {
        return;
    }
    switch (c.kind) {
    case TCommand::TKind::ckSource:
        setState(TState::rsRecording);
        if (FFile && FSource && continues(*FSource, *c.source)) {
            FFile->rebase = true; // a reconnect that joined on: same file, time runs on
        } else {
            finishFile();
            FSource = std::move(c.source);
        }
        break;
    case TCommand::TKind::ckPacket:
        if (FSource && (FFile || openFile(c))) {
            writePacket(c);
        }
        break;
    case TCommand::TKind::ckTitle:
        if (c.title != FTitle) {
            finishFile();
            FTitle = std::move(c.title);
        }
        break;
    case TCommand::TKind::ckStop:
        finishFile();
        FSource.reset();
        FTitle.clear();
        setState(TState::rsStopped);
        break;
    }
}

bool TRecorder::TWriter::openFile(const TCommand& first) {
    const TRecordSource& source = *FSource;
    const TContainer container = containerFor(source, first.bytes.data(), first.size);
    if (source.codecId == AV_CODEC_ID_NONE ||
        (container.muxer && std::string_view(container.muxer) == "adts" &&
         source.extradata.empty())) {
        fail(std::string("Cannot record this station's format (") +
             avcodec_get_name(source.codecId) + ")");
        return false;
    }
    const bool titled = fileNameText(FTitle).size() > 0;
    const std::string& label = titled ? FTitle : FCore.host;
    const std::time_t at = std::chrono::system_clock::to_time_t(first.at);
    std::tm local{};
    localtime_r(&at, &local);
    std::string folder = FCore.folder;
    if (folder.back() != '/') {
        folder += '/';
    }

    auto f = std::make_unique<TFile>();
    bool folderMadeAgain = false;
    for (unsigned copy = 1; f->fd < 0;) {
        f->path = folder + recordFileName(local, label, container.extension, copy);
        // Never over an existing file (O_EXCL, which also refuses a symbolic link); read
        // too, for FLAC's header at the end.
        f->fd = ::open(f->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f->fd >= 0) {
            break;
        }
        const int error = errno;
        if (error == EEXIST && copy < kMaxCopies) {
            ++copy;
            continue;
        }
        if (error == ENOENT && !folderMadeAgain) { // the folder went away meanwhile
            folderMadeAgain = true;
            if (std::string problem = makeFolder(); !problem.empty()) {
                fail(problem);
                return false;
            }
            continue;
        }
        fail(error == EEXIST ? "Cannot record: too many files named " + f->path
                             : storageMessage(error, FCore.folder, false));
        return false;
    }
    {
        std::lock_guard lock(FCore.statusLock);
        FCore.files.push_back(f->path);
    }

    f->beforeWrite = FCore.options.beforeWrite;
    f->sourceBase = source.timeBaseNum > 0 && source.timeBaseDen > 0
                        ? AVRational{source.timeBaseNum, source.timeBaseDen}
                        : AVRational{1, source.sampleRate > 0 ? source.sampleRate : 90000};
    f->maxGap =
        std::max<std::int64_t>(1, av_rescale_q(kMaxGapSeconds, AVRational{1, 1}, f->sourceBase));
    constexpr int kIoBufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer) {
        f->io = avio_alloc_context(buffer, kIoBufferBytes, 1, f.get(), nullptr, &TFile::writeTo,
                                   &TFile::seekIn);
    }
    if (!f->io) {
        av_free(buffer);
    }
    bool ready = f->io && (!container.muxer || setUpMuxer(*f, container.muxer));
    if (ready) {
        avio_flush(f->io);
        ready = f->io->error == 0;
    }
    if (!ready) {
        // Nothing of the station's audio is in it: the file goes again.
        const int error = f->writeError;
        f->release();
        removeFile(f->path);
        fail(error ? storageMessage(error, FCore.folder, false)
                   : std::string("Cannot record this station's format (") +
                         avcodec_get_name(source.codecId) + ")");
        return false;
    }
    f->goodEnd = avio_tell(f->io);
    FFile = std::move(f);
    return true;
}

bool TRecorder::TWriter::setUpMuxer(TFile& f, const char* muxerName) {
    const TRecordSource& source = *FSource;
    const AVOutputFormat* format = av_guess_format(muxerName, nullptr, nullptr);
    if (!format || avformat_alloc_output_context2(&f.mux, format, nullptr, nullptr) < 0 || !f.mux) {
        return false;
    }
    f.mux->pb = f.io;
    f.mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    f.packet = av_packet_alloc();
    AVStream* st = avformat_new_stream(f.mux, nullptr);
    if (!f.packet || !st) {
        return false;
    }
    AVCodecParameters& par = *st->codecpar;
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = source.codecId;
    par.sample_rate = source.sampleRate;
    if (source.channels > 0) {
        av_channel_layout_default(&par.ch_layout, source.channels);
    }
    par.frame_size = source.frameSize;
    par.initial_padding = source.initialPadding;
    par.bit_rate = source.bitRate;
    std::vector<std::uint8_t> headers = source.extradata;
    f.flac = source.codecId == AV_CODEC_ID_FLAC;
    f.sampleRate = source.sampleRate;
    if (f.flac) {
        // Only STREAMINFO, with the total and the MD5 unknown: they are the whole stream's
        // (or nothing, from a live encoder). The total is written once the file is done.
        const std::optional<std::size_t> at = streaminfoOffset(headers);
        if (!at) {
            return false;
        }
        headers.erase(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(*at));
        headers.resize(34);
        setFlacTotalSamples(headers.data(), 0);
        std::fill(headers.begin() + 18, headers.end(), 0);
    }
    if (!headers.empty()) {
        par.extradata =
            static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par.extradata) {
            return false;
        }
        std::copy(headers.begin(), headers.end(), par.extradata);
        par.extradata_size = static_cast<int>(headers.size());
    }
    st->time_base = f.sourceBase;
    if (!FTitle.empty()) {
        const auto [artist, name] = splitArtistTitle(FTitle);
        if (av_dict_set(&f.mux->metadata, "title", name.c_str(), 0) < 0 ||
            (!artist.empty() && av_dict_set(&f.mux->metadata, "artist", artist.c_str(), 0) < 0)) {
            return false;
        }
    }
    AVDictionary* options = nullptr;
    if (std::string_view(muxerName) == "mp3") {
        // 2.3: what every tag reader knows. The Info frame (FFmpeg's write_xing, on by
        // default) is filled in by the trailer, on our seekable file.
        if (av_dict_set(&options, "id3v2_version", "3", 0) < 0) {
            return false;
        }
    }
    const int ret = avformat_write_header(f.mux, &options);
    av_dict_free(&options);
    return ret >= 0;
}

void TRecorder::TWriter::writePacket(const TCommand& c) {
    TFile& f = *FFile;
    const std::int64_t t = f.fileTime(c.pts, c.duration);
    int ret = 0;
    if (f.mux) {
        AVPacket& p = *f.packet;
        av_packet_unref(&p);
        p.data = const_cast<std::uint8_t*>(c.bytes.data());
        p.size = static_cast<int>(c.size);
        p.stream_index = 0;
        p.pts = p.dts = t;
        p.duration = std::max<std::int64_t>(c.duration, 0);
        av_packet_rescale_ts(&p, f.sourceBase, f.mux->streams[0]->time_base);
        if (f.lastDts != AV_NOPTS_VALUE && p.dts <= f.lastDts) {
            p.dts = p.pts = f.lastDts + 1; // two packets in one tick of a coarser time base
        }
        ret = av_write_frame(f.mux, &p);
        if (ret >= 0) {
            f.lastDts = p.dts;
        }
        av_packet_unref(&p);
    } else {
        avio_write(f.io, c.bytes.data(), static_cast<int>(c.size));
    }
    avio_flush(f.io);
    if (f.writeError != 0 || f.io->error < 0) {
        const int error = f.writeError != 0 ? f.writeError : EIO;
        finishFile();
        fail(storageMessage(error, FCore.folder, true));
        return;
    }
    // A packet the muxer refuses (damaged) is left out; the file goes on.
    if (ret >= 0) {
        f.goodEnd = avio_tell(f.io);
        ++f.packets;
    }
}

// Takes back the newest file made: `path`.
void TRecorder::TWriter::removeFile(const std::string& path) {
    ::unlink(path.c_str());
    std::lock_guard lock(FCore.statusLock);
    if (!FCore.files.empty() && FCore.files.back() == path) {
        FCore.files.pop_back();
    }
}

// Ends the file: the trailer (MP3's Info frame, FLAC's sample count), then the close. After
// a failed write the file is cut back to its last whole packet first, so that what it
// holds plays to its end.
void TRecorder::TWriter::finishFile() {
    if (!FFile) {
        return;
    }
    std::unique_ptr<TFile> f = std::move(FFile);
    int error = f->writeError;
    const auto cutBack = [&f] {
        if (::ftruncate(f->fd, f->goodEnd) != 0) {
            return; // it keeps the broken tail: nothing better to do
        }
        f->io->error = 0;
        avio_seek(f->io, f->goodEnd, SEEK_SET);
    };
    if (error != 0) {
        cutBack();
    }
    if (f->mux && av_write_trailer(f->mux) < 0 && f->writeError == 0) {
        f->writeError = EIO;
    }
    avio_flush(f->io);
    if (f->writeError != 0 && error == 0) {
        error = f->writeError;
    }
    if (f->writeError != 0 || f->io->error < 0) {
        cutBack(); // the trailer's new bytes did not fit: the file ends with its last packet
    } else {
        f->goodEnd = avio_tell(f->io);
    }
    if (f->flac) {
        // The muxer wrote "fLaC", a STREAMINFO block header and our STREAMINFO first.
        std::array<std::uint8_t, 8 + 34> head{};
        if (::pread(f->fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            std::memcmp(head.data(), "fLaC", 4) == 0 && (head[4] & 0x7F) == 0 && head[5] == 0 &&
            head[6] == 0 && head[7] == 34) {
            const AVRational samples{1, f->sampleRate > 0 ? f->sampleRate : 1};
            setFlacTotalSamples(head.data() + 8, static_cast<std::uint64_t>(av_rescale_q(
                                                     f->next, f->sourceBase, samples)));
            // A file whose count cannot be written still plays, its length unknown.
            if (::pwrite(f->fd, head.data() + 8 + 13, 5, 8 + 13) != 5 && error == 0) {
                error = errno;
            }
        }
    }
    if (!f->release() && error == 0) {
        error = errno;
    }
    // A title heard for a frame as the recording stopped leaves nothing to listen to, and
    // FFmpeg's MP3 reader refuses a file of one frame: such a file goes.
    if (f->packets < 2) {
        removeFile(f->path);
    }
    if (error != 0) {
        fail(storageMessage(error, FCore.folder, true));
    }
}

void TRecorder::TCore::writerMain(const std::shared_ptr<TCore>& core) {
    try {
        TWriter writer(*core);
        try {
            writer.run();
        } catch (...) {
            core->fail("Recording stopped: out of memory");
            // The writer's destructor closes the file.
        }
    } catch (...) {
        core->dead.store(true, std::memory_order_release);
    }
    {
        std::lock_guard lock(core->statusLock);
        core->writerDone = true;
    }
    core->doneCv.notify_all();
}

TRecorder::TRecorder(std::string folder, std::string stationHost, TRecorderOptions options) {
    try {
        FCore =
            std::make_shared<TCore>(std::move(folder), std::move(stationHost), std::move(options));
    } catch (...) {
        return; // state() reads rsFailed
    }
    try {
        FCore->writer = platform::startAtStartPriority([core = FCore] { TCore::writerMain(core); },
                                                       "rec-writer");
    } catch (...) {
        FCore->fail("Cannot record: no thread could be started for it");
        FCore->writerDone = true;
    }
}

TRecorder::~TRecorder() {
    if (!FCore) {
        return;
    }
    TCore& core = *FCore;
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
