// The recorder's choice of container and its header byte surgery (see the header).
#include "engine/RecordContainer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrova::engine {

bool adtsSync(const std::uint8_t* data, std::size_t size) {
    return size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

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

bool recordable(const TRecordSource& source, const TContainer& container) {
    return source.codecId != AV_CODEC_ID_NONE &&
           !(container.muxer && std::string_view(container.muxer) == "adts" &&
             source.extradata.empty());
}

bool continues(const TRecordSource& current, const TRecordSource& next) {
    return current.codecId == next.codecId && current.sampleRate == next.sampleRate &&
           current.channels == next.channels && current.timeBaseNum == next.timeBaseNum &&
           current.timeBaseDen == next.timeBaseDen &&
           current.initialPadding == next.initialPadding && current.extradata == next.extradata;
}

std::optional<std::size_t> streaminfoOffset(const std::vector<std::uint8_t>& extradata) {
    if (extradata.size() >= 8 + kStreaminfoBytes && std::memcmp(extradata.data(), "fLaC", 4) == 0) {
        return 8;
    }
    if (extradata.size() >= kStreaminfoBytes) {
        return 0;
    }
    return std::nullopt;
}

void setFlacTotalSamples(std::uint8_t* streaminfo, std::uint64_t samples) {
    samples = std::min<std::uint64_t>(samples, (std::uint64_t{1} << 36) - 1);
    streaminfo[13] = static_cast<std::uint8_t>((streaminfo[13] & 0xF0) | (samples >> 32));
    for (int i = 0; i < 4; ++i) {
        streaminfo[14 + i] = static_cast<std::uint8_t>(samples >> (24 - 8 * i));
    }
}

std::optional<std::vector<std::uint8_t>>
flacFileHeaders(const std::vector<std::uint8_t>& extradata) {
    const std::optional<std::size_t> at = streaminfoOffset(extradata);
    if (!at) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> headers(extradata.begin() + static_cast<std::ptrdiff_t>(*at),
                                      extradata.begin() +
                                          static_cast<std::ptrdiff_t>(*at + kStreaminfoBytes));
    setFlacTotalSamples(headers.data(), 0);
    std::fill(headers.begin() + 18, headers.end(), 0); // the MD5
    return headers;
}

bool flacFileHead(const std::uint8_t* head) {
    // The block header: not the last block bit aside, type 0 (STREAMINFO), 24-bit length 34.
    return std::memcmp(head, "fLaC", 4) == 0 && (head[4] & 0x7F) == 0 && head[5] == 0 &&
           head[6] == 0 && head[7] == kStreaminfoBytes;
}

std::vector<std::pair<const char*, const char*>> muxerOptions(const char* muxer) {
    if (muxer && std::string_view(muxer) == "mp3") {
        return {{"id3v2_version", "3"}};
    }
    return {};
}

} // namespace kestrova::engine
