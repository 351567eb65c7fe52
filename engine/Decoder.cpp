#include "engine/Decoder.h"

#include "engine/IcyTitle.h"
#include "engine/Output.h"

#include <algorithm>
#include <array>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kestrova::engine {

namespace {

// How often the reader looks for a new ICY title, in packets (MP3 at 128 kbps: ~0.2 s):
// the title's stamp is late by up to this much audio.
constexpr unsigned kTitlePollPackets = 8;
// What radio stations send, with room to spare: 96 kHz FLAC and 5.1 AAC play, absurd
// headers (a 1 Hz WAV, a block of gigabytes) are refused before they cost memory. The
// largest frame of a format we play is FLAC's 65535 samples.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kMaxChannels = 8;
constexpr int kMaxFrameSamples = 1 << 16;
constexpr int kMaxBlockBytes = 1 << 16;
// Input samples handed to the resampler at a time, so that its output stays small
// (at most 5.5 times this, from 8 kHz) however large a decoded frame is.
constexpr int kResampleSlice = 4096;
// The station's bytes reach the demuxer through a buffer of this size (ours, so that a
// rejoin can go on where the old connection stopped).
constexpr int kStationBufferBytes = 16 * 1024;
// A format no radio station sends; false lets the stream be refused before it costs
// memory or time. A rate of 0 is not known yet.
bool plausibleAudio(const AVCodecParameters& par) {
    if (par.codec_type != AVMEDIA_TYPE_AUDIO) {
        return true;
    }
    return (par.sample_rate == 0 || (par.sample_rate >= kMinRate && par.sample_rate <= kMaxRate)) &&
           par.ch_layout.nb_channels <= kMaxChannels && par.block_align <= kMaxBlockBytes &&
           par.frame_size <= kMaxFrameSamples;
}

} // namespace

TDecoder::TDecoder(TStationConnector& connector, IDecoderOwner& owner)
    : FConnector(connector), FOwner(owner), FConn(&connector),
      FSwrLayout(std::make_unique<AVChannelLayout>()) {}

TDecoder::~TDecoder() {
    // Every FFmpeg object, freed on the thread that used it; the connection goes after it.
    closeDemuxer();
    FConn.close();
}

void TDecoder::closeDemuxer() {
    av_channel_layout_uninit(FSwrLayout.get());
    swr_free(&FSwr);
    av_frame_free(&FFrame);
    av_packet_free(&FPacket);
    av_packet_free(&FStored);
    avcodec_free_context(&FCodec);
    avformat_close_input(&FFmt);
    if (FPb) {
        av_freep(&FPb->buffer);
        avio_context_free(&FPb);
    }
    FFraming.reset();
    FInputEnded = false;
    FStreamIndex = -1;
    FSwrFormat = -1;
    FSwrRate = 0;
    FPacketsSinceTitlePoll = 0;
}

TDecoder::TOpen TDecoder::open() {
    closeDemuxer();
    const AVInputFormat* format = FConn.format;
    FFmt = avformat_alloc_context();
    FPacket = av_packet_alloc();
    FStored = av_packet_alloc();
    FFrame = av_frame_alloc();
    if (!FFmt || !FPacket || !FStored || !FFrame || !format || !FConn.io) {
        closeDemuxer();
        return TOpen::opFailed;
    }
    const bool hls = std::string_view(format->name) == "hls";
    FFraming = hls ? std::nullopt : framingOf(format->name);
    if (FFraming) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kStationBufferBytes));
        FPb = buffer ? avio_alloc_context(buffer, kStationBufferBytes, 0, this,
                                          &TDecoder::readStationBytes, nullptr, nullptr)
                     : nullptr;
        if (!FPb) {
            av_free(buffer);
            closeDemuxer();
            return TOpen::opFailed;
        }
        FPb->seekable = 0;
    }
    FFmt->pb = FPb ? FPb : FConn.io;
    FFmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    FConnector.serveDemuxer(FFmt, hls, &opts);
    if (hls) {
        FConnector.startHls(FConn, &opts);
    }
    int ret = avformat_open_input(&FFmt, networkAddress(FConn.url).c_str(), format, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        closeDemuxer(); // avformat_open_input freed the context; the connection is ours
        return TOpen::opFailed;
    }
    // The header is read: refuse what no station sends before the format analysis decodes
    // a frame of it.
    const auto plausible = [this] {
        return std::all_of(FFmt->streams, FFmt->streams + FFmt->nb_streams,
                           [](const AVStream* st) { return plausibleAudio(*st->codecpar); });
    };
    if (!plausible()) {
        return TOpen::opRefused;
    }
    // The analysis decodes a frame to learn the format, but while the stream's first
    // timestamp is unknown (raw MP3 and AAC leave it so) it also reads on for 50 packets:
    // 1.2 s of audio (2.3 s of HE-AAC) that a station without a catch-up burst sends in
    // real time. The timestamps are of no use to us.
    FFmt->max_ts_probe = 1;
    ret = avformat_find_stream_info(FFmt, nullptr);
    if (ret < 0) {
        return TOpen::opFailed;
    }
    const AVCodec* codec = nullptr;
    FStreamIndex = av_find_best_stream(FFmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (FStreamIndex < 0 || !codec) {
        return TOpen::opFailed;
    }
    if (!plausible() || FFmt->streams[FStreamIndex]->codecpar->sample_rate == 0) {
        return TOpen::opRefused;
    }
    for (unsigned i = 0; i < FFmt->nb_streams; ++i) {
        if (static_cast<int>(i) != FStreamIndex) {
            FFmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    FCodec = avcodec_alloc_context3(codec);
    if (!FCodec ||
        avcodec_parameters_to_context(FCodec, FFmt->streams[FStreamIndex]->codecpar) < 0) {
        return TOpen::opFailed;
    }
    if (avcodec_open2(FCodec, codec, nullptr) < 0) {
        return TOpen::opFailed;
    }
    return TOpen::opOpened;
}

int TDecoder::readStationBytes(void* opaque, std::uint8_t* buffer, int size) {
    auto& d = *static_cast<TDecoder*>(opaque);
    if (d.FInputEnded) {
        return AVERROR_EOF; // demuxers may ask again after the end
    }
    return d.FOwner.readStation(d, buffer, size);
}

TDecoder::TRead TDecoder::readPacket() {
    const int ret = av_read_frame(FFmt, FPacket);
    if (ret == AVERROR(EAGAIN)) {
        return TRead::rdAgain;
    }
    if (ret < 0) {
        return TRead::rdEnded;
    }
    if (FPacket->stream_index != FStreamIndex) {
        av_packet_unref(FPacket);
        return TRead::rdAgain;
    }
    return TRead::rdPacket;
}

std::size_t TDecoder::packetBytes() const {
    return static_cast<std::size_t>(FPacket->size);
}

bool TDecoder::titleDue() {
    return ++FPacketsSinceTitlePoll >= kTitlePollPackets ||
           (FFmt->streams[FStreamIndex]->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) ||
           (FFmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED);
}

TRecordSource TDecoder::recordSource() const {
    return recordSourceOf(*FFmt->streams[FStreamIndex]);
}

TDecoder::TPacketView TDecoder::currentPacket() const {
    return {FPacket->data, static_cast<std::size_t>(FPacket->size), FPacket->pts,
            FPacket->duration};
}

void TDecoder::dropPacket() {
    av_packet_unref(FPacket);
}

void TDecoder::takePacket(TStoredPacket& into) {
    into.data.assign(FPacket->data, FPacket->data + FPacket->size);
    into.side.clear();
    for (int i = 0; i < FPacket->side_data_elems; ++i) {
        const AVPacketSideData& sd = FPacket->side_data[i];
        into.side.emplace_back(static_cast<int>(sd.type),
                               std::vector<std::uint8_t>(sd.data, sd.data + sd.size));
    }
    into.pts = FPacket->pts;
    into.dts = FPacket->dts;
    into.duration = FPacket->duration;
    into.flags = FPacket->flags;
    // The packet's own duration; else a frame of the codec's; else as long as the last.
    const AVStream* st = FFmt->streams[FStreamIndex];
    std::int64_t us = 0;
    if (FPacket->duration > 0) {
        us = av_rescale_q(FPacket->duration, st->time_base, AVRational{1, 1'000'000});
    } else if (FCodec && FCodec->frame_size > 0 && FCodec->sample_rate > 0) {
        us = std::int64_t{FCodec->frame_size} * 1'000'000 / FCodec->sample_rate;
    } else {
        us = FLastDurationUs;
    }
    FLastDurationUs = us;
    into.durationUs = us;
    av_packet_unref(FPacket);
}

bool TDecoder::sendStored(const TStoredPacket& packet) {
    if (av_new_packet(FStored, static_cast<int>(packet.data.size())) < 0) {
        return false;
    }
    std::copy(packet.data.begin(), packet.data.end(), FStored->data);
    for (const auto& [type, bytes] : packet.side) {
        if (std::uint8_t* sd = av_packet_new_side_data(
                FStored, static_cast<AVPacketSideDataType>(type), bytes.size())) {
            std::copy(bytes.begin(), bytes.end(), sd);
        }
    }
    FStored->pts = packet.pts;
    FStored->dts = packet.dts;
    FStored->duration = packet.duration;
    FStored->flags = packet.flags;
    FStored->stream_index = FStreamIndex;
    const int sent = avcodec_send_packet(FCodec, FStored);
    av_packet_unref(FStored);
    return sent >= 0 || sent == AVERROR(EAGAIN);
}

void TDecoder::restartCodec() {
    avcodec_flush_buffers(FCodec);
}

bool TDecoder::sendEnd() {
    return avcodec_send_packet(FCodec, nullptr) >= 0;
}

TDecoder::TReceive TDecoder::receiveFrame() {
    const int got = avcodec_receive_frame(FCodec, FFrame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
        return TReceive::rcNone;
    }
    return got < 0 ? TReceive::rcFailed : TReceive::rcFrame;
}

TDecoder::TConvert TDecoder::pushFrame() {
    const TConvert converted = convertAndPush(FFrame);
    av_frame_unref(FFrame);
    return converted;
}

TDecoder::TConvert TDecoder::flushResampler() {
    return convertAndPush(nullptr);
}

// Reader thread. frame == nullptr flushes the resampler. Stopped: the owner took no more
// (stopped meanwhile, the open's time ran out); refused: a format no station sends.
TDecoder::TConvert TDecoder::convertAndPush(const AVFrame* frame) {
    if (frame) {
        const int channels = frame->ch_layout.nb_channels;
        // Decoders may change these mid-stream: checked per frame, not only at open.
        if (frame->sample_rate < kMinRate || frame->sample_rate > kMaxRate || channels < 0 ||
            channels > kMaxChannels || frame->nb_samples > kMaxFrameSamples) {
            return TConvert::cvRefused;
        }
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || channels == 0) {
            av_channel_layout_default(&layout, std::max(channels, 1));
        } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            return TConvert::cvDone;
        }
        // Implicit SBR (HE-AAC) and stations that switch formats change these mid-stream.
        if (!FSwr || frame->format != FSwrFormat || frame->sample_rate != FSwrRate ||
            av_channel_layout_compare(&layout, FSwrLayout.get()) != 0) {
            swr_free(&FSwr);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&FSwr, &stereo, AV_SAMPLE_FMT_FLT, kOutputRate, &layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                    0, nullptr) < 0 ||
                swr_init(FSwr) < 0) {
                swr_free(&FSwr);
                av_channel_layout_uninit(&layout);
                return TConvert::cvFailed;
            }
            FSwrFormat = frame->format;
            FSwrRate = frame->sample_rate;
            av_channel_layout_uninit(FSwrLayout.get());
            *FSwrLayout = layout;
        } else {
            av_channel_layout_uninit(&layout);
        }
    } else if (!FSwr) {
        return TConvert::cvDone;
    }

    // One slice of input at a time: a long frame (a PCM station's, or a low rate's, which
    // resamples to several times its length) neither needs a large buffer nor has to fit
    // into the ring at once.
    const auto format = static_cast<AVSampleFormat>(FSwrFormat);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? FSwrLayout->nb_channels : 1;
    const int sliceStride =
        av_get_bytes_per_sample(format) * (planar ? 1 : FSwrLayout->nb_channels);
    const int total = frame ? frame->nb_samples : 0;
    int offset = 0;
    do {
        const int inSamples = std::min(kResampleSlice, total - offset);
        std::array<const std::uint8_t*, kMaxChannels> in{};
        for (int p = 0; frame && p < planes; ++p) {
            in[static_cast<std::size_t>(p)] =
                frame->extended_data[p] + static_cast<std::ptrdiff_t>(offset) * sliceStride;
        }
        const int capacity = swr_get_out_samples(FSwr, inSamples);
        if (capacity <= 0) {
            return TConvert::cvDone;
        }
        FConverted.resize(static_cast<std::size_t>(capacity) * kOutputChannels);
        auto* out = reinterpret_cast<std::uint8_t*>(FConverted.data());
        const int produced =
            swr_convert(FSwr, &out, capacity, frame ? in.data() : nullptr, frame ? inSamples : 0);
        if (produced < 0) {
            return TConvert::cvDone;
        }
        if (produced > 0 &&
            !FOwner.pushAudio(FConverted.data(), static_cast<std::size_t>(produced))) {
            return TConvert::cvStopped;
        }
        offset += inSamples;
        if (!frame && produced == 0) {
            break; // flushed
        }
    } while (offset < total || !frame);
    return TConvert::cvDone;
}

std::optional<std::string> TDecoder::takeTitle(bool icy) {
    FPacketsSinceTitlePoll = 0;
    std::string raw;
    bool found = false;
    if (icy && FConn.io) {
        std::uint8_t* packet = nullptr;
        if (av_opt_get(FConn.io, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) >= 0 &&
            packet) {
            if (auto t = icyStreamTitle(reinterpret_cast<const char*>(packet))) {
                raw = std::move(*t);
                found = true;
            }
            av_free(packet);
        }
    }
    // Ogg mounts carry the title in-band, as comments of the stream; the artist is taken
    // from the same comments as the title, never mixed with another set's.
    AVStream* st = FFmt->streams[FStreamIndex];
    for (const AVDictionary* dict : {st->metadata, FFmt->metadata}) {
        const AVDictionaryEntry* t = found ? nullptr : av_dict_get(dict, "title", nullptr, 0);
        if (t) {
            const AVDictionaryEntry* a = av_dict_get(dict, "artist", nullptr, 0);
            raw = commentTitle(a ? a->value : "", t->value);
            found = true;
        }
    }
    st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    FFmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (!found) {
        return std::nullopt;
    }
    return raw;
}

} // namespace kestrova::engine
