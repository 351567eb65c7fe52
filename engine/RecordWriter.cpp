// The recorder's writer thread and each file's life (see the header).
#include "engine/RecordWriter.h"

#include "engine/RecordContainer.h"
#include "engine/RecordFile.h"
#include "engine/RecordName.h"
#include "engine/RecordStorage.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace kestrova::engine {

namespace {

using TState = TRecordState;
using TCommand = TRecordCommand;

// Names taken already get " (2)" up to this; past it the recording fails.
constexpr unsigned kMaxCopies = 999;
// Timestamps that go back, or jump ahead by more than this many seconds (a new demuxer,
// a new Ogg chain), are carried on from the end of the packet before.
constexpr int kMaxGapSeconds = 1;

std::string formatRefused(const TRecordSource& source) {
    return std::string("Cannot record this station's format (") + avcodec_get_name(source.codecId) +
           ")";
}

// The writer thread's side: the file being written and what names the next one.
class TRecordWriter {
public:
    explicit TRecordWriter(TRecordQueue& core) : FCore(core) {}
    void run();

private:
    void handle(TCommand& c);
    void writePacket(const TCommand& c);
    // Creates the file for the packet `first`, with the muxer's header. False when the
    // recording failed (or the packet is to be dropped).
    bool openFile(const TCommand& first);
    void removeFile(const std::string& path);
    bool setUpMuxer(TRecordFile& f, const char* muxer);
    void finishFile();
    void fail(const std::string& message);

    TRecordQueue& FCore;
    std::unique_ptr<TRecordFile> FFile;
    std::shared_ptr<const TRecordSource> FSource;
    std::string FTitle;   // "" before the first title
    bool FBroken = false; // the writer's own failure: nothing more is written
};

void TRecordWriter::fail(const std::string& message) {
    FBroken = true;
    FCore.fail(message);
}

void TRecordWriter::run() {
    if (std::string problem = makeRecordFolder(FCore.folder); !problem.empty()) {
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

void TRecordWriter::handle(TCommand& c) {
    if (FBroken) {
        return;
    }
    switch (c.kind) {
    case TCommand::TKind::ckSource:
        FCore.setState(TState::rsRecording);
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
        FCore.setState(TState::rsStopped);
        break;
    }
}

bool TRecordWriter::openFile(const TCommand& first) {
    const TRecordSource& source = *FSource;
    const TContainer container = containerFor(source, first.bytes.data(), first.size);
    if (!recordable(source, container)) {
        fail(formatRefused(source));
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

    auto f = std::make_unique<TRecordFile>();
    bool folderMadeAgain = false;
    for (unsigned copy = 1;;) {
        const int error =
            f->create(folder + recordFileName(local, label, container.extension, copy));
        if (error == 0) {
            break;
        }
        if (error == EEXIST && copy < kMaxCopies) {
            ++copy;
            continue;
        }
        if (error == ENOENT && !folderMadeAgain) { // the folder went away meanwhile
            folderMadeAgain = true;
            if (std::string problem = makeRecordFolder(FCore.folder); !problem.empty()) {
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
    bool ready = f->openIo() && (!container.muxer || setUpMuxer(*f, container.muxer));
    if (ready) {
        avio_flush(f->io);
        ready = f->io->error == 0;
    }
    if (!ready) {
        // Nothing of the station's audio is in it: the file goes again.
        const int error = f->writeError;
        f->release();
        removeFile(f->path);
        fail(error ? storageMessage(error, FCore.folder, false) : formatRefused(source));
        return false;
    }
    f->goodEnd = avio_tell(f->io);
    FFile = std::move(f);
    return true;
}

bool TRecordWriter::setUpMuxer(TRecordFile& f, const char* muxerName) {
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
        std::optional<std::vector<std::uint8_t>> streaminfo = flacFileHeaders(headers);
        if (!streaminfo) {
            return false;
        }
        headers = std::move(*streaminfo);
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
    for (const auto& [key, value] : muxerOptions(muxerName)) {
        if (av_dict_set(&options, key, value, 0) < 0) {
            av_dict_free(&options);
            return false;
        }
    }
    const int ret = avformat_write_header(f.mux, &options);
    av_dict_free(&options);
    return ret >= 0;
}

void TRecordWriter::writePacket(const TCommand& c) {
    TRecordFile& f = *FFile;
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
void TRecordWriter::removeFile(const std::string& path) {
    ::unlink(path.c_str());
    std::lock_guard lock(FCore.statusLock);
    if (!FCore.files.empty() && FCore.files.back() == path) {
        FCore.files.pop_back();
    }
}

void TRecordWriter::finishFile() {
    if (!FFile) {
        return;
    }
    std::unique_ptr<TRecordFile> f = std::move(FFile);
    const int error = f->finish();
    // A title heard for a frame as the recording stopped leaves nothing to listen to, and
    // FFmpeg's MP3 reader refuses a file of one frame: such a file goes.
    if (f->packets < 2) {
        removeFile(f->path);
    }
    if (error != 0) {
        fail(storageMessage(error, FCore.folder, true));
    }
}

} // namespace

void runRecordWriter(const std::shared_ptr<TRecordQueue>& queue) {
    try {
        TRecordWriter writer(*queue);
        try {
            writer.run();
        } catch (...) {
            queue->fail("Recording stopped: out of memory");
            // The writer's destructor closes the file.
        }
    } catch (...) {
        queue->dead.store(true, std::memory_order_release);
    }
    {
        std::lock_guard lock(queue->statusLock);
        queue->writerDone = true;
    }
    queue->doneCv.notify_all();
}

} // namespace kestrova::engine
