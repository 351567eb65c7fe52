// From one connection's bytes to 44100 Hz stereo float: FFmpeg's demuxer, decoder and
// resampler, and the limits of what a radio station sends (rates, channels, frame and
// block sizes), checked at the open and again on every decoded frame.
//
// Threads: the stream's reader only. Owns its connection and every FFmpeg object of the
// demuxer, decoder and resampler, and frees them on that thread. MP3, AAC and Ogg are read
// through a buffer of the decoder's own, which its owner fills (readStation), so that a
// rejoin can go on where the old connection stopped; HLS (its own connections) and what
// else the prober finds read the connection directly.
#pragma once

#include "engine/RecordSource.h"
#include "engine/Rejoin.h"
#include "engine/StationConnector.h"
#include "engine/StationMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVChannelLayout;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace kestrova::engine {

class TDecoder;

// What a decoder asks of the stream it decodes for (reader thread).
class IDecoderOwner {
public:
    // For the demuxer: up to `size` of the station's bytes into `buffer`; their count, or an
    // FFmpeg error code. Where a connection is lost, the rejoin happens in here, so that the
    // demuxer never sees the seam.
    virtual int readStation(TDecoder& d, std::uint8_t* buffer, int size) = 0;
    // Decoded audio, interleaved stereo; false when the stream is to end.
    virtual bool pushAudio(const float* stereo, std::size_t frames) = 0;

protected:
    ~IDecoderOwner() = default;
};

class TDecoder {
public:
    enum class TOpen : std::uint8_t { opOpened, opFailed, opRefused };
    enum class TRead : std::uint8_t {
        rdPacket, // a packet of the audio stream
        rdAgain,  // nothing yet, or a packet of another stream (dropped)
        rdEnded,  // the connection's end, an error, a time-out or an interrupt
    };
    enum class TReceive : std::uint8_t { rcFrame, rcNone, rcFailed };
    enum class TConvert : std::uint8_t {
        cvDone,
        cvFailed,  // the resampler could not be set up for the frame: a decode error
        cvRefused, // a format no radio station sends
        cvStopped, // the owner took no more audio
    };

    TDecoder(TStationConnector& connector, IDecoderOwner& owner);
    ~TDecoder();
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    TConnection& connection() { return FConn; }
    // How the bytes read through readStation are cut; nullopt when they are not.
    std::optional<TFraming> framing() const { return FFraming; }
    bool readsOwnBuffer() const { return FPb != nullptr; }
    // readStation has given the demuxer its end: the demuxer is told so when it asks again.
    void endInput() { FInputEnded = true; }

    // The demuxer and decoder for the audio on the connection. Refused: a format no
    // station sends.
    TOpen open();
    // Frees the demuxer, decoder and resampler; the connection stays.
    void closeDemuxer();

    // --- one packet after another
    TRead readPacket();
    std::size_t packetBytes() const;
    // Counts the packet; true when the title is to be looked at again (every few packets,
    // or the demuxer says the metadata changed).
    bool titleDue();
    // The newest title (raw bytes) of the ICY block (`icy`) or the stream's comments;
    // nullopt when there is none. Clears the demuxer's metadata-changed flags.
    std::optional<std::string> takeTitle(bool icy);
    TRecordSource recordSource() const;
    // The packet just read, as it came (valid until the next read or take).
    struct TPacketView {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::int64_t pts = 0; // AV_NOPTS_VALUE when unknown; in the stream's time base
        std::int64_t duration = 0;
    };
    TPacketView currentPacket() const;
    // Lets the packet go undecoded.
    void dropPacket();
    // Moves the packet just read into `into` (its bytes, side data, timestamps and play
    // time), for the station's memory, and lets it go.
    void takePacket(TStoredPacket& into);
    // Gives a packet of the memory (read by this decoder) to the decoder; false when the
    // decoder rejected it.
    bool sendStored(const TStoredPacket& packet);
    // The next packet given does not follow the last one: what the decoder holds goes.
    void restartCodec();
    // Tells the decoder the input has ended, to take what it still holds; false when it
    // would not.
    bool sendEnd();
    TReceive receiveFrame();
    // Converts the frame received and pushes it to the owner, then lets the frame go.
    TConvert pushFrame();
    // Pushes what the resampler still holds.
    TConvert flushResampler();

private:
    // frame == nullptr flushes the resampler.
    TConvert convertAndPush(const AVFrame* frame);
    static int readStationBytes(void* opaque, std::uint8_t* buffer, int size);

    TStationConnector& FConnector;
    IDecoderOwner& FOwner;
    TConnection FConn;
    // Between the connection and the demuxer where the format can be joined seamlessly
    // (readStation); otherwise the demuxer reads the connection itself.
    AVIOContext* FPb = nullptr;
    std::optional<TFraming> FFraming;
    AVFormatContext* FFmt = nullptr;
    AVCodecContext* FCodec = nullptr;
    SwrContext* FSwr = nullptr;
    AVPacket* FPacket = nullptr;
    AVPacket* FStored = nullptr;      // a packet of the memory on its way to the decoder
    std::int64_t FLastDurationUs = 0; // for a packet that does not tell its own
    AVFrame* FFrame = nullptr;
    int FStreamIndex = -1;
    // The input format the resampler is set up for.
    int FSwrFormat = -1;
    int FSwrRate = 0;
    // Set up in the constructor: the header cannot hold FFmpeg's struct itself.
    std::unique_ptr<AVChannelLayout> FSwrLayout;
    std::vector<float> FConverted; // resampler output, interleaved stereo
    unsigned FPacketsSinceTitlePoll = 0;
    bool FInputEnded = false; // readStation has given the demuxer its end
};

} // namespace kestrova::engine
