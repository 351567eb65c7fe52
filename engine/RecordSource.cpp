// Reads a demuxer's stream parameters into the recorder's plain description of them.
#include "engine/RecordSource.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrova::engine {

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

} // namespace kestrova::engine
