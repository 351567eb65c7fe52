#include "engine/Stream.h"

#include "engine/Clock.h"
#include "engine/IcyTitle.h"
#include "engine/Output.h"
#include "engine/ThreadNice.h"
#include "platform/StartPriority.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kestrova::engine {

namespace {

// Icecast's catch-up burst usually starts mid-frame; with FFmpeg's default the prober then
// reads 128 KiB of an MP3 mount before it decides (seconds on a slow station). 32 KiB is
// plenty for every format we play and decides in a fraction of a second.
constexpr const char* kFormatProbeBytes = "32768";
// How often the reader looks for a new ICY title, in packets (MP3 at 128 kbps: ~1 s).
constexpr unsigned kTitlePollPackets = 40;
// The reader waits for room in the ring in steps of this, checking for a stop between.
constexpr auto kRoomWait = std::chrono::milliseconds(20);
// Frames of room the reader wants before it decodes the next packet (one big AAC frame
// after resampling is under 4096 frames).
constexpr std::size_t kReaderChunkFrames = 8192;
// Packets a stream may fail to decode before it is ready. Joining mid-stream costs a few;
// a server sending noise under an audio type produces them by the hundred.
constexpr std::uint64_t kMaxOpenDecodeErrors = 100;

// The address with its scheme in lower case (schemes are case-insensitive, FFmpeg's
// protocol names are not), or "" unless it is an http:// or https:// address with a host.
std::string networkAddress(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return std::string(scheme) + url.substr(scheme.size());
        }
    }
    return {};
}

} // namespace

struct TStream::TDecoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // The input format the resampler is set up for.
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};
    std::vector<float> converted; // resampler output, interleaved stereo
    unsigned packetsSinceTitlePoll = 0;

    ~TDecoder() {
        av_channel_layout_uninit(&swrLayout);
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }
};

TStream::TStream(std::string url, TStreamOptions options, const std::atomic<bool>& engineAbort)
    : FUrl(std::move(url)), FOptions(options), FEngineAbort(engineAbort),
      FHistoryMask(options.historyFrames - 1),
      FHistory(std::make_unique<std::atomic<float>[]>(options.historyFrames)) {
    for (std::size_t i = 0; i < options.historyFrames; ++i) {
        FHistory[i].store(0.0f, std::memory_order_relaxed);
    }
}

TStream::~TStream() {
    requestStop();
    join();
}

bool TStream::open() {
    if (networkAddress(FUrl).empty()) {
        return false;
    }
    try {
        // Not the caller's priority: the connect may come from the program's idle class.
        FReader = platform::startAtStartPriority([this] { readerMain(); });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(FStateLock);
    FStateCv.wait(lock, [this] { return FOpenState != TOpenState::osOpening || stopRequested(); });
    return FOpenState == TOpenState::osReady && !stopRequested();
}

void TStream::requestStop() {
    {
        std::lock_guard lock(FStateLock);
        FStop.store(true, std::memory_order_release);
    }
    FStateCv.notify_all();
}

void TStream::join() {
    if (FReader.joinable()) {
        FReader.join();
    }
}

bool TStream::stopRequested() const {
    return FStop.load(std::memory_order_acquire) || FEngineAbort.load(std::memory_order_acquire);
}

int TStream::interruptCallback(void* opaque) {
    const auto* self = static_cast<const TStream*>(opaque);
    return self->stopRequested() || nowNs() > self->FDeadlineNs.load(std::memory_order_relaxed);
}

void TStream::setOpenState(TOpenState state) {
    {
        std::lock_guard lock(FStateLock);
        if (FOpenState != TOpenState::osOpening) {
            return;
        }
        FOpenState = state;
    }
    FStateCv.notify_all();
}

bool TStream::markReadyIfBuffered(bool atEnd) {
    const std::size_t buffered = FRing.availableFrames();
    if (buffered >= kPrebufferFrames || (atEnd && buffered > 0)) {
        setOpenState(TOpenState::osReady);
        return true;
    }
    if (atEnd) {
        setOpenState(TOpenState::osFailed);
    }
    return false;
}

std::string TStream::title() const {
    std::lock_guard lock(FTitleLock);
    return FTitle;
}

// Reader thread.
void TStream::readerMain() {
    tryBetterNice(kReaderThreadNice);
    {
        TDecoder d;
        if (openInput(d)) {
            readLoop(d);
        }
        // FFmpeg's state is freed here, on the thread that used it.
    }
    FEnded.store(true, std::memory_order_release);
    markReadyIfBuffered(true);
}

bool TStream::openInput(TDecoder& d) {
    d.fmt = avformat_alloc_context();
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.fmt || !d.packet || !d.frame) {
        return false;
    }
    d.fmt->interrupt_callback.callback = &TStream::interruptCallback;
    d.fmt->interrupt_callback.opaque = this;
    FDeadlineNs.store(nowNs() + std::chrono::nanoseconds(FOptions.openDeadline).count(),
                      std::memory_order_relaxed);

    AVDictionary* opts = nullptr;
    // Only the network: an address must never make FFmpeg read a local file or run a
    // pipe, and redirects may only lead to http/https.
    av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls", 0);
    av_dict_set(&opts, "icy", FOptions.wantTitles ? "1" : "0", 0);
    av_dict_set(&opts, "formatprobesize", kFormatProbeBytes, 0);
    // Microseconds without a byte before a read fails with ETIMEDOUT. Connecting has
    // FFmpeg's own 5 s limit.
    av_dict_set_int(&opts, "rw_timeout", std::chrono::microseconds(FOptions.readTimeout).count(),
                    0);
    av_dict_set(&opts, "reconnect", "0", 0);
    av_dict_set(&opts, "tls_verify", "1", 0); // against the system's trust store
    av_dict_set(&opts, "user_agent", "Kestrova Player", 0);
    int ret = avformat_open_input(&d.fmt, networkAddress(FUrl).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        return false; // avformat_open_input freed the context
    }
    ret = avformat_find_stream_info(d.fmt, nullptr);
    if (ret < 0) {
        return false;
    }
    const AVCodec* codec = nullptr;
    d.streamIndex = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d.streamIndex < 0 || !codec) {
        return false;
    }
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != d.streamIndex) {
            d.fmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec ||
        avcodec_parameters_to_context(d.codec, d.fmt->streams[d.streamIndex]->codecpar) < 0) {
        return false;
    }
    if (avcodec_open2(d.codec, codec, nullptr) < 0) {
        return false;
    }
    pollTitle(d);
    return true;
}

void TStream::readLoop(TDecoder& d) {
    const auto readTimeoutNs = std::chrono::nanoseconds(FOptions.readTimeout).count();
    bool ready = false;
    while (!stopRequested()) {
        if (FRing.freeFrames() < kReaderChunkFrames) {
            std::unique_lock lock(FStateLock);
            FStateCv.wait_for(lock, kRoomWait, [this] { return stopRequested(); });
            continue;
        }
        // Until the stream is ready the open's deadline stands; after that a generous bound
        // per packet: a server sending bytes that never form a packet is as dead as a
        // silent one.
        if (ready) {
            FDeadlineNs.store(nowNs() + readTimeoutNs, std::memory_order_relaxed);
        }
        const int ret = av_read_frame(d.fmt, d.packet);
        if (ret == AVERROR(EAGAIN)) {
            continue;
        }
        if (ret < 0) {
            // AVERROR_EOF, EIO (server closed), ETIMEDOUT (stalled), AVERROR_EXIT (stop or
            // deadline). An open that ran out of time fails, whatever it decoded so far.
            if (!ready && nowNs() > FDeadlineNs.load(std::memory_order_relaxed)) {
                setOpenState(TOpenState::osFailed);
            }
            break;
        }
        if (d.packet->stream_index != d.streamIndex) {
            av_packet_unref(d.packet);
            continue;
        }
        FStreamBytes.fetch_add(static_cast<std::uint64_t>(d.packet->size),
                               std::memory_order_relaxed);
        if (++d.packetsSinceTitlePoll >= kTitlePollPackets ||
            (d.fmt->streams[d.streamIndex]->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) ||
            (d.fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED)) {
            pollTitle(d);
        }
        // A packet the decoder rejects (common when joining mid-stream) is skipped.
        int sent = avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
            if (!ready && FDecodeErrors.load(std::memory_order_relaxed) > kMaxOpenDecodeErrors) {
                setOpenState(TOpenState::osFailed); // not audio of the kind it claims
                return;
            }
            continue;
        }
        for (;;) {
            const int got = avcodec_receive_frame(d.codec, d.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                break;
            }
            if (got < 0) {
                FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
                if (!ready &&
                    FDecodeErrors.load(std::memory_order_relaxed) > kMaxOpenDecodeErrors) {
                    setOpenState(TOpenState::osFailed);
                    return;
                }
                break;
            }
            const bool pushed = convertAndPush(d, d.frame);
            av_frame_unref(d.frame);
            if (!pushed) {
                return;
            }
        }
        ready = ready || markReadyIfBuffered(false);
    }
    if (stopRequested()) {
        return;
    }
    // The stream ended: play out what the decoder and resampler still hold.
    if (avcodec_send_packet(d.codec, nullptr) >= 0) {
        while (avcodec_receive_frame(d.codec, d.frame) >= 0) {
            const bool pushed = convertAndPush(d, d.frame);
            av_frame_unref(d.frame);
            if (!pushed) {
                return;
            }
        }
    }
    convertAndPush(d, nullptr);
}

// Reader thread. frame == nullptr flushes the resampler. False when stopped meanwhile.
bool TStream::convertAndPush(TDecoder& d, const void* framePtr) {
    const auto* frame = static_cast<const AVFrame*>(framePtr);
    if (frame) {
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            frame->ch_layout.nb_channels == 0) {
            av_channel_layout_default(&layout, std::max(frame->ch_layout.nb_channels, 1));
        } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            return true;
        }
        // Implicit SBR (HE-AAC) and stations that switch formats change these mid-stream.
        if (!d.swr || frame->format != d.swrFormat || frame->sample_rate != d.swrRate ||
            av_channel_layout_compare(&layout, &d.swrLayout) != 0) {
            swr_free(&d.swr);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&d.swr, &stereo, AV_SAMPLE_FMT_FLT, kOutputRate, &layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                    0, nullptr) < 0 ||
                swr_init(d.swr) < 0) {
                swr_free(&d.swr);
                av_channel_layout_uninit(&layout);
                FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
            d.swrFormat = frame->format;
            d.swrRate = frame->sample_rate;
            av_channel_layout_uninit(&d.swrLayout);
            d.swrLayout = layout;
        } else {
            av_channel_layout_uninit(&layout);
        }
    } else if (!d.swr) {
        return true;
    }
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(d.swr, inSamples);
    if (capacity <= 0) {
        return true;
    }
    d.converted.resize(static_cast<std::size_t>(capacity) * kOutputChannels);
    auto* out = reinterpret_cast<std::uint8_t*>(d.converted.data());
    const int produced = swr_convert(
        d.swr, &out, capacity,
        frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (produced <= 0) {
        return true;
    }
    return pushAll(d.converted.data(), static_cast<std::size_t>(produced));
}

// Reader thread: waits for room as long as needed; false when stopped meanwhile.
bool TStream::pushAll(const float* stereo, std::size_t frames) {
    while (frames > 0) {
        const std::size_t n = FRing.push(stereo, frames);
        stereo += n * kOutputChannels;
        frames -= n;
        if (frames > 0) {
            std::unique_lock lock(FStateLock);
            if (FStateCv.wait_for(lock, kRoomWait, [this] { return stopRequested(); })) {
                return false;
            }
        }
    }
    return true;
}

// Reader thread: takes the newest title from the ICY block or the stream's comments.
void TStream::pollTitle(TDecoder& d) {
    d.packetsSinceTitlePoll = 0;
    std::string raw;
    bool found = false;
    if (FOptions.wantTitles && d.fmt->pb) {
        std::uint8_t* packet = nullptr;
        if (av_opt_get(d.fmt->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) >= 0 &&
            packet) {
            if (auto t = icyStreamTitle(reinterpret_cast<const char*>(packet))) {
                raw = std::move(*t);
                found = true;
            }
            av_free(packet);
        }
    }
    // Ogg mounts carry the title in-band, as a comment of the stream.
    AVStream* st = d.fmt->streams[d.streamIndex];
    for (const AVDictionary* dict : {st->metadata, d.fmt->metadata}) {
        const AVDictionaryEntry* e = found ? nullptr : av_dict_get(dict, "title", nullptr, 0);
        if (e) {
            raw = e->value;
            found = true;
        }
    }
    st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    d.fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (!found) {
        return;
    }
    std::string utf8 = titleToUtf8(raw);
    std::lock_guard lock(FTitleLock);
    FTitle = std::move(utf8);
}

// Device thread.
void TStream::render(float* stereo, std::size_t frames, std::uint64_t deviceFrame) {
    const std::size_t got = FRing.pop(stereo, frames);
    std::fill(stereo + got * kOutputChannels, stereo + frames * kOutputChannels, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const float mono = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        FHistory[(deviceFrame + i) & FHistoryMask].store(mono, std::memory_order_relaxed);
    }
    if (FHistoryFrom.load(std::memory_order_relaxed) == UINT64_MAX) {
        FHistoryFrom.store(deviceFrame, std::memory_order_relaxed);
    }
    FHistoryTo.store(deviceFrame + frames, std::memory_order_release);
    FPlayedFrames.fetch_add(got, std::memory_order_relaxed);
    if (got == frames) {
        FStarved.store(false, std::memory_order_relaxed);
    } else if (FEnded.load(std::memory_order_acquire) && FRing.availableFrames() == 0) {
        FStarved.store(false, std::memory_order_relaxed);
        FDrained.store(true, std::memory_order_release);
    } else {
        FStarved.store(true, std::memory_order_relaxed);
        FStarvedPeriods.fetch_add(1, std::memory_order_relaxed);
    }
}

bool TStream::history(std::uint64_t endFrame, float* out, std::size_t count) const {
    std::fill_n(out, count, 0.0f);
    const std::uint64_t to = FHistoryTo.load(std::memory_order_acquire);
    const std::uint64_t from = FHistoryFrom.load(std::memory_order_relaxed);
    if (endFrame < count || endFrame <= from || endFrame > to ||
        to - (endFrame - count) > FOptions.historyFrames) {
        return false;
    }
    for (std::uint64_t f = std::max(endFrame - count, from); f < endFrame; ++f) {
        out[f - (endFrame - count)] = FHistory[f & FHistoryMask].load(std::memory_order_relaxed);
    }
    return true;
}

} // namespace kestrova::engine
