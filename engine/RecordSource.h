// What one demuxer's audio stream carries, as far as a muxer needs it: the decoder hands it
// out, the recorder files packets under it.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVStream;

namespace kestrova::engine {

struct TRecordSource {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int sampleRate = 0; // Hz
    int channels = 0;
    int frameSize = 0;        // samples per packet when fixed, else 0
    int initialPadding = 0;   // samples the decoder drops at the start (Opus' pre-skip)
    std::int64_t bitRate = 0; // bits/s, 0 when not known
    // The codec's headers: Vorbis' three and Opus' OpusHead (as FFmpeg's Ogg demuxer gives
    // them), FLAC's STREAMINFO, AAC's AudioSpecificConfig (none with ADTS).
    std::vector<std::uint8_t> extradata;
    // The unit of the packets' pts and duration, seconds = value * num / den.
    int timeBaseNum = 0;
    int timeBaseDen = 1;
};

// The source of a demuxer's stream (after avformat_find_stream_info). An empty source
// (codecId AV_CODEC_ID_NONE, which the recorder refuses) when out of memory. Never throws.
TRecordSource recordSourceOf(const AVStream& stream);

} // namespace kestrova::engine
