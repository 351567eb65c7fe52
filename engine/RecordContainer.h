// Which file a recorded source goes into, and the few header bytes the recorder writes
// itself: pure functions of the source and of the packets' bytes.
//
// What FFmpeg 5.1's demuxers hand over, seen with ffprobe -show_packets -show_data: the
// mp3 demuxer gives one whole MPEG audio frame per packet, from its sync word on (its
// Xing/Info frame is not among them); the aac demuxer and the mpegts demuxer (HLS
// segments included) give one whole ADTS frame per packet, its 7-byte header first, and no
// extradata. Such packets written one after the other are a valid elementary stream, and
// any frame may start a file. Ogg gives Vorbis, Opus and FLAC packets without their
// headers, which sit in the stream's extradata.
#pragma once

#include "engine/RecordSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::engine {

struct TContainer {
    const char* muxer;     // FFmpeg's muxer, or nullptr: the packets' bytes as they are
    const char* extension; // with its dot
};

// FLAC's STREAMINFO block is 34 bytes; a FLAC file begins with "fLaC", the block's 4-byte
// header and the block.
constexpr std::size_t kStreaminfoBytes = 34;
constexpr std::size_t kFlacHeadBytes = 8 + kStreaminfoBytes;

// Whether the packet begins with an ADTS header (7 bytes at least, sync word, layer 0).
bool adtsSync(const std::uint8_t* data, std::size_t size);

// The file for `source`, whose first packet is `first` (`size` bytes): MP3 through the
// mp3 muxer (ID3 tag, Info frame), MPEG layer 2 and ADTS AAC as they are, raw AAC through
// the adts muxer, Vorbis and Opus into Ogg, FLAC into a FLAC file, anything else Matroska.
TContainer containerFor(const TRecordSource& source, const std::uint8_t* first, std::size_t size);

// Whether `source` can be written as `container`: not an empty source, nor raw AAC
// without the AudioSpecificConfig the adts muxer needs.
bool recordable(const TRecordSource& source, const TContainer& container);

// Whether packets of `next` can go on in a file begun with `current`'s headers: same codec,
// rate, channels, time base, padding and headers. (A Vorbis station's comment header holds
// the title heard when one connected, but FFmpeg's Ogg demuxer keeps only its vendor
// string in the extradata.)
bool continues(const TRecordSource& current, const TRecordSource& next);

// Where FLAC's STREAMINFO sits in extradata: alone (at 0), or after "fLaC" and its block
// header (at 8). nullopt when neither fits.
std::optional<std::size_t> streaminfoOffset(const std::vector<std::uint8_t>& extradata);

// STREAMINFO bytes 13..17 hold the total sample count (36 bits) under the sample size's low
// 4 bits, which stay; a count past 36 bits is written as the largest.
void setFlacTotalSamples(std::uint8_t* streaminfo, std::uint64_t samples);

// The headers a FLAC file is begun with: the source's STREAMINFO alone, with the total and
// the MD5 unknown (they are the whole stream's, or nothing from a live encoder); the
// total is written once the file is done. nullopt when the extradata holds no STREAMINFO.
std::optional<std::vector<std::uint8_t>>
flacFileHeaders(const std::vector<std::uint8_t>& extradata);

// Whether `head` (a file's first kFlacHeadBytes) is "fLaC" followed by a STREAMINFO block
// header of 34 bytes: the place setFlacTotalSamples may write at head + 8.
bool flacFileHead(const std::uint8_t* head);

// The options `muxer` is opened with: the mp3 muxer's ID3 tag in version 2.3, which every
// tag reader knows (its Info frame, on by default, is filled in by the trailer on our
// seekable file).
std::vector<std::pair<const char*, const char*>> muxerOptions(const char* muxer);

} // namespace kestrova::engine
