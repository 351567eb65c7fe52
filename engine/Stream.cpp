#include "engine/Stream.h"

#include "engine/Clock.h"
#include "engine/IcyTitle.h"
#include "engine/Output.h"
#include "engine/Playlist.h"
#include "engine/ReconnectSchedule.h"
#include "engine/Rejoin.h"
#include "engine/ThreadNice.h"
#include "platform/StartPriority.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>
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
constexpr unsigned kFormatProbeBytes = 32768;
// What is read of every answer before anything else: enough to tell a playlist from audio,
// for the prober to recognise a format with a clear signature (Ogg, ID3, a run of frames)
// and to see through a Content-Type that names the wrong format. FFmpeg's smallest probe.
constexpr unsigned kHeadProbeBytes = 2048;
// How often the reader looks for a new ICY title, in packets (MP3 at 128 kbps: ~0.2 s):
// the title's stamp is late by up to this much audio.
constexpr unsigned kTitlePollPackets = 8;
// The reader waits for room in the ring in steps of this, checking for a stop between.
constexpr auto kRoomWait = std::chrono::milliseconds(20);
// Frames of room the reader wants before it decodes the next packet (one big AAC frame
// after resampling is under 4096 frames).
constexpr std::size_t kReaderChunkFrames = 8192;
// Packets a stream may fail to decode before it is ready. Joining mid-stream costs a few;
// a server sending noise under an audio type produces them by the hundred.
constexpr std::uint64_t kMaxOpenDecodeErrors = 100;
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
// The ICY metadata FFmpeg keeps: it adds every key a server sends to a dictionary it never
// prunes, each addition costing a look through all keys before it. Real stations send a
// handful (StreamTitle, StreamUrl, some advertising keys).
constexpr unsigned kMaxIcyKeys = 64;
// Audio bytes between two ICY metadata blocks (stations use 8192 to 32768): with fewer, a
// block of up to 4 KiB after every few audio bytes would make the metadata cost far more
// than the audio. At this floor the metadata is at most 16 times the audio.
constexpr unsigned long kMinIcyMetaint = 256;
// The open gives its reader this long past the deadline to report the failure itself.
constexpr auto kOpenGrace = std::chrono::milliseconds(250);

// The station's bytes reach the demuxer through a buffer of this size (ours, so that a
// rejoin can go on where the old connection stopped).
constexpr int kStationBufferBytes = 16 * 1024;
// A playing stream's connection that sends nothing for this long counts as lost, so that
// it is made again while the buffer still plays: what is buffered less this margin for the
// new connection, never less than the floor (a slow station's blocks come a second
// apart), never more than the read time-out.
constexpr auto kStallMargin = std::chrono::milliseconds(2500);
constexpr auto kStallFloor = std::chrono::milliseconds(2000);
// A new connection's answer is read for the join until it is decided, or its burst is
// taken to be over: no byte for kBurstQuiet after one came, this much has come, a second
// has passed since its first byte, or kJoinReadLimit since the connection. (Deciding early
// costs no repeat: an answer that began inside what was received is found there.)
constexpr std::size_t kJoinAnswerBytes = 256 * 1024;
constexpr auto kBurstQuiet = std::chrono::milliseconds(300);
constexpr auto kBurstLimit = std::chrono::milliseconds(1000);
constexpr auto kJoinReadLimit = std::chrono::milliseconds(3000);

// Playlists within playlists: a list of stations whose entry is an HLS master, whose
// variants are media playlists. Deeper is a loop or a prank.
constexpr int kMaxPlaylistDepth = 2;
// A playlist or segment an HLS stream fails to fetch for a passing reason is asked for
// this many more times, this far apart.
constexpr int kNestedRetries = 2;
constexpr auto kNestedRetryWait = std::chrono::milliseconds(250);
// Only the network: an address must never make FFmpeg read a local file or run a pipe,
// and redirects may only lead to http/https. HLS may also decrypt its segments (crypto),
// whose keys and segments come over the same protocols.
constexpr const char* kStreamProtocols = "http,https,tcp,tls";
constexpr const char* kHlsProtocols = "http,https,tcp,tls,crypto";

// A server's answer that no retry will change: the stream is gone or closed to us. A
// mount whose source is away answers 404 (Icecast) or 503 until it is back.
bool finalAnswer(int error) {
    return error == AVERROR_HTTP_BAD_REQUEST || error == AVERROR_HTTP_UNAUTHORIZED ||
           error == AVERROR_HTTP_FORBIDDEN || error == AVERROR_HTTP_OTHER_4XX;
}

// A failure to fetch a playlist or segment that may pass: the server or the network
// stumbled. Refusals, missing files and our own stop are not retried.
bool passingFailure(int error) {
    return error == AVERROR_HTTP_SERVER_ERROR || error == AVERROR(EIO) ||
           error == AVERROR(ECONNREFUSED) || error == AVERROR(ECONNRESET) ||
           error == AVERROR(ETIMEDOUT) || error == AVERROR(EPIPE);
}

// A string option of an AVIOContext or the protocol under it, or "".
std::string ioOption(AVIOContext* io, const char* name) {
    std::uint8_t* value = nullptr;
    if (!io || av_opt_get(io, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) {
        return {};
    }
    std::string out(reinterpret_cast<const char*>(value));
    av_free(value);
    return out;
}

// The address with its scheme in lower case (schemes are case-insensitive, FFmpeg's
// protocol names are not), or "" unless it is an http:// or https:// address with a host.
std::int64_t toNs(std::chrono::nanoseconds d) {
    return d.count();
}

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

// The demuxer a station's Content-Type names when it is MP3 or AAC, or "". Joined
// mid-frame, these leave the prober unsure for up to 32 KiB: at 32 kbps without a
// catch-up burst, 8 s of waiting. (Ogg and FLAC streams begin with a signature.)
std::string_view demuxerForType(std::string_view contentType) {
    std::string mime(contentType.substr(0, contentType.find(';')));
    mime.erase(std::remove_if(mime.begin(), mime.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               mime.end());
    std::transform(mime.begin(), mime.end(), mime.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},    {"audio/x-mp3", "mp3"},
        {"audio/mpeg3", "mp3"}, {"audio/x-mpeg", "mp3"}, {"audio/aac", "aac"},
        {"audio/aacp", "aac"},  {"audio/x-aac", "aac"},  {"audio/x-aacp", "aac"},
    };
    for (const auto& [type, demuxer] : kTypes) {
        if (mime == type) {
            return demuxer;
        }
    }
    return {};
}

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

// The keys of FFmpeg's ICY metadata dictionary. Reads the field in place: a copy would
// cost what the count is to prevent.
unsigned icyKeyCount(AVIOContext* pb) {
    void* target = nullptr;
    const AVOption* option =
        av_opt_find2(pb, "metadata", nullptr, 0, AV_OPT_SEARCH_CHILDREN, &target);
    if (!option || !target || option->type != AV_OPT_TYPE_DICT) {
        return 0;
    }
    const auto* dict = *reinterpret_cast<AVDictionary* const*>(
        static_cast<const std::uint8_t*>(target) + option->offset);
    return static_cast<unsigned>(av_dict_count(dict));
}

// The server's icy-metaint (FFmpeg keeps the ICY headers as "Name: value" lines), or 0.
unsigned long icyMetaint(AVIOContext* pb) {
    std::uint8_t* headers = nullptr;
    if (av_opt_get(pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &headers) < 0 ||
        !headers) {
        return 0;
    }
    unsigned long metaint = 0;
    std::string_view rest(reinterpret_cast<const char*>(headers));
    constexpr std::string_view kName = "icy-metaint:";
    while (!rest.empty()) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.size() > kName.size() &&
            std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            metaint = std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
        }
    }
    av_free(headers);
    return metaint;
}

} // namespace

// Reader thread: the state of reconnecting after a loss.
struct TReconnect {
    using TClock = std::chrono::steady_clock;
    TClock::time_point lostAt;
    std::chrono::milliseconds wait{0}; // before the last attempt
    int attempts = 0;                  // since the loss
};

// Reader thread: what one connection attempt has met, over all the addresses it tried.
struct TStream::TAttempt {
    int connections = 0;    // addresses asked
    int refusedForGood = 0; // of them, answered with a final refusal
    bool listed = false;    // the station's own address gave a playlist
};

// One answer of the station: the connection and what is known of its audio.
struct TStream::TConnection {
    TStream* owner = nullptr;
    AVIOContext* io = nullptr; // ours: the demuxer reads from it and never closes it
    std::string url;           // the address that answered with this audio
    const AVInputFormat* format = nullptr;
    // Bytes of the answer read already (for a join), given to the demuxer first.
    std::vector<std::uint8_t> pending;
    std::size_t pendingAt = 0;

    explicit TConnection(TStream* stream) : owner(stream) {}
    ~TConnection() { close(); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    void close() {
        if (owner && owner->FIcyIo == io) {
            owner->FIcyIo = nullptr;
        }
        avio_closep(&io);
        url.clear();
        format = nullptr;
        pending.clear();
        pendingAt = 0;
    }
    // Takes over `other`'s connection, closing this one's.
    void take(TConnection& other) {
        close();
        std::swap(io, other.io);
        url = std::move(other.url);
        format = other.format;
        pending = std::move(other.pending);
        pendingAt = other.pendingAt;
        other.close();
    }
};

struct TStream::TDecoder {
    using TIoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

    TStream* stream = nullptr;
    TConnection conn;
    // Between the connection and the demuxer where the format can be joined seamlessly
    // (readStation); otherwise the demuxer reads the connection itself.
    AVIOContext* pb = nullptr;
    std::optional<TFraming> framing;
    AVFormatContext* fmt = nullptr;
    TIoOpen defaultIoOpen = nullptr; // FFmpeg's, for what HLS opens beside the connection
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
    bool ended = false; // readStation has given the demuxer its end

    explicit TDecoder(TStream* owner) : stream(owner), conn(owner) {}
    ~TDecoder() { close(); }
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // Frees the demuxer, decoder and resampler; the connection stays.
    void closeDemuxer() {
        av_channel_layout_uninit(&swrLayout);
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        framing.reset();
        ended = false;
        streamIndex = -1;
        swrFormat = -1;
        swrRate = 0;
        packetsSinceTitlePoll = 0;
    }
    // Frees every FFmpeg object, ready for the next address.
    void close() {
        closeDemuxer();
        conn.close();
    }
};

TStream::TStream(std::string url, TStreamOptions options,
                 std::shared_ptr<const std::atomic<bool>> engineAbort)
    : FUrl(std::move(url)), FOptions(options), FEngineAbort(std::move(engineAbort)),
      FPlayHead(FRing, FRejoinNow, FEnded, options.historyFrames) {}

TStream::~TStream() {
    // finish() has run, or the reader never started: nothing to wait for. The last share
    // may be the reader's own, after it was left behind.
    if (FReader.joinable()) {
        requestStop();
        if (FReader.get_id() == std::this_thread::get_id()) {
            FReader.detach();
        } else {
            FReader.join();
        }
    }
}

bool TStream::open() {
    if (networkAddress(FUrl).empty()) {
        return false;
    }
    const auto giveUpAt =
        std::chrono::steady_clock::now() + FOptions.limits.openDeadline + kOpenGrace;
    try {
        // Not the caller's priority: the connect may come from the program's idle class.
        FReader = platform::startAtStartPriority(
            [self = shared_from_this()] { self->readerMain(); });
    } catch (...) { // no thread, or no memory for one
        FEndReason.store(TEndReason::erResources, std::memory_order_release);
        return false;
    }
    std::unique_lock lock(FStateLock);
    // The reader fails its open at the deadline by itself, unless it sits in a call that
    // cannot be interrupted (a host-name lookup): the open does not wait for that.
    FStateCv.wait_until(lock, giveUpAt, [this] {
        return FOpenState != TOpenState::osOpening || stopRequested();
    });
    return FOpenState == TOpenState::osReady && !stopRequested();
}

bool TStream::finish(std::chrono::steady_clock::time_point giveUpAt) {
    requestStop();
    if (!FReader.joinable()) {
        return true;
    }
    bool done = false;
    {
        std::unique_lock lock(FStateLock);
        done = FStateCv.wait_until(lock, giveUpAt, [this] { return FReaderDone; });
    }
    if (done) {
        FReader.join(); // it has returned: only its last instructions are left
    } else {
        FReader.detach(); // its share keeps the stream alive until it returns
    }
    return done;
}

void TStream::requestStop() {
    {
        std::lock_guard lock(FStateLock);
        FStop.store(true, std::memory_order_release);
    }
    FStateCv.notify_all();
}

bool TStream::stopRequested() const {
    return FStop.load(std::memory_order_acquire) || FEngineAbort->load(std::memory_order_acquire);
}

void TStream::dropStale() {
    FPlayHead.dropUpTo(FRing.writtenFrames());
    FStaleDrops.fetch_add(1, std::memory_order_relaxed);
    FRejoinNow.store(true, std::memory_order_release);
    // Without the lock, so that the device thread may call it: a reader that misses the
    // wake-up sees the flag at its next step (20 ms waiting for room, 100 ms elsewhere).
    FStateCv.notify_all();
}

// Reader thread, called by FFmpeg before each read from the network (and while it waits
// for one about every 100 ms), with FFmpeg's state between two steps.
int TStream::interruptCallback(void* opaque) {
    TStream& self = *static_cast<TStream*>(opaque);
    const std::int64_t now = nowNs();
    if (self.stopRequested() || now > self.FDeadlineNs.load(std::memory_order_relaxed) ||
        (self.FStallDeadlineNs != 0 && now > self.FStallDeadlineNs) ||
        (self.FInterruptForRejoin && self.FRejoinNow.load(std::memory_order_acquire))) {
        return 1;
    }
    if (!self.FOptions.wantTitles || !self.FIcyIo) {
        return 0;
    }
    // The headers have been read once the connection exists, before any of the body.
    if (!self.FIcyChecked) {
        self.FIcyChecked = true;
        const unsigned long metaint = icyMetaint(self.FIcyIo);
        if (metaint > 0 && metaint < kMinIcyMetaint) {
            self.endOnPurpose(TEndReason::erAbuse);
            return 1;
        }
    }
    // A server sending ever-new metadata keys would make each block cost more than the
    // last, until the reader spends all its time there and the audio starves.
    if (icyKeyCount(self.FIcyIo) > kMaxIcyKeys) {
        self.endOnPurpose(TEndReason::erAbuse);
        return 1;
    }
    return 0;
}

void TStream::endOnPurpose(TEndReason reason) {
    TEndReason expected = TEndReason::erNone;
    FEndReason.compare_exchange_strong(expected, reason, std::memory_order_acq_rel);
    setOpenState(TOpenState::osFailed); // no effect once ready
}

bool TStream::pastOpenDeadline() const {
    return !FReady && nowNs() > FDeadlineNs.load(std::memory_order_relaxed);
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
    if (FReady) {
        return true;
    }
    if (buffered >= kPrebufferFrames || (atEnd && buffered > 0)) {
        setOpenState(TOpenState::osReady);
        FReady = true;
        return true;
    }
    if (atEnd) {
        setOpenState(TOpenState::osFailed);
    }
    return false;
}

// Reader thread.
void TStream::readerMain() {
    tryBetterNice(kReaderThreadNice);
    // What is buffered is stale: the device skips it, and the next connection's audio
    // starts afresh, live.
    const auto takeStale = [this] {
        if (!FRejoinNow.exchange(false, std::memory_order_acq_rel)) {
            return false;
        }
        FPlayHead.dropUpTo(FRing.pushedFrames());
        FTail.clear();
        FHandover.reset();
        return true;
    };
    try {
        TReconnect reconnect;
        for (;;) {
            takeStale();
            {
                TDecoder d(this);
                bool ok = false;
                if (FHandover) {
                    // A rejoin's new connection, for a fresh decoder: connected already.
                    d.conn.take(*FHandover);
                    FHandover.reset();
                    ok = openDemuxer(d);
                } else {
                    ok = connect(d.conn, d, [](TStream& self, TDecoder& dd) {
                        if (self.openDemuxer(dd)) {
                            return true;
                        }
                        dd.closeDemuxer(); // before its connection goes
                        return false;
                    });
                    if (ok && reconnect.attempts > 0) {
                        FReconnects.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                if (ok) {
                    if (FReady) {
                        markJoin();
                    }
                    FRecordBegins = true; // a recording goes on in this decoder's format
                    reconnect = TReconnect{};
                    FReconnecting.store(false, std::memory_order_relaxed);
                    readLoop(d);
                }
                // FFmpeg's state is freed here, on the thread that used it. A new decoder
                // gets a new demuxer (new Ogg headers, even another codec); the ring and
                // the counters stay.
            }
            if (takeStale() && FReady) {
                reconnect = TReconnect{}; // the first attempt goes at once
            }
            if (FHandover) {
                continue;
            }
            // Only a stream that has played heals: an open that fails, fails.
            if (FGaveUp || !FReady || !waitToReconnect(reconnect)) {
                break;
            }
        }
    } catch (...) { // no memory: this stream ends, the program goes on
        endOnPurpose(TEndReason::erResources);
    }
    FHandover.reset();
    if (FRecording) {
        FRecording->stop(); // the stream's end finishes its file
        FRecording.reset(); // the engine holds it too, and lets it go off this thread
    }
    FReconnecting.store(false, std::memory_order_relaxed);
    if (!stopRequested()) {
        TEndReason none = TEndReason::erNone;
        FEndReason.compare_exchange_strong(none, TEndReason::erLost, std::memory_order_acq_rel);
    }
    FEnded.store(true, std::memory_order_release);
    markReadyIfBuffered(true);
    {
        std::lock_guard lock(FStateLock);
        FReaderDone = true;
    }
    FStateCv.notify_all();
}

void TStream::markJoin() {
    FFreshJoins.fetch_add(1, std::memory_order_relaxed);
    FPlayHead.markJoin(FRing.pushedFrames());
}

bool TStream::waitToReconnect(TReconnect& r) {
    using TClock = TReconnect::TClock;
    if (stopRequested() || FEndReason.load(std::memory_order_acquire) != TEndReason::erNone ||
        FGoneForGood) {
        return false;
    }
    FReconnecting.store(true, std::memory_order_relaxed);
    const auto now = TClock::now();
    if (r.attempts == 0) {
        r.lostAt = now;
    }
    r.wait = reconnectWait(
        r.attempts, std::chrono::duration_cast<std::chrono::milliseconds>(now - r.lostAt), r.wait);
    if (r.wait.count() == 0) {
        ++r.attempts; // the first attempt goes at once, while the buffer still plays
        return true;
    }
    const auto next = now + r.wait;
    // The limit counts from when the audio ran out, not from the loss: a well-filled buffer
    // bridges part of the gap by itself. Until then, it is when the buffer will run out.
    std::unique_lock lock(FStateLock);
    for (;;) {
        const auto t = TClock::now();
        const auto dry =
            starved() ? TClock::time_point(std::chrono::nanoseconds(FPlayHead.dryAtNs()))
                      : t + std::chrono::microseconds(FRing.availableFrames() * 1'000'000 /
                                                      kOutputRate);
        if (t - dry >= FOptions.limits.reconnectLimit) {
            return false;
        }
        if (t >= next) {
            break;
        }
        // Short steps: the audio may run out meanwhile.
        const auto until = std::min(
            {next, dry + FOptions.limits.reconnectLimit, t + std::chrono::milliseconds(100)});
        if (FStateCv.wait_until(lock, until, [this] {
                return stopRequested() || FRejoinNow.load(std::memory_order_acquire);
            })) {
            if (stopRequested()) {
                return false;
            }
            break; // stale: the live station is wanted now
        }
    }
    ++r.attempts;
    return true;
}

// Reader thread: connects to the station's address, following a playlist to the first of
// its entries that plays. When the address itself fails (the playlist's server is down),
// the entries of the last playlist it gave are tried. One deadline for all of it.
bool TStream::connect(TConnection& c, TDecoder& d, TAccept accept) {
    FDeadlineNs.store(nowNs() + std::chrono::nanoseconds(FOptions.limits.openDeadline).count(),
                      std::memory_order_relaxed);
    TAttempt attempt;
    bool ok = openAddress(c, d, FUrl, 0, attempt, accept);
    if (!ok && !attempt.listed) {
        const std::vector<std::string> fallbacks = FFallbacks;
        for (const std::string& entry : fallbacks) {
            if (!worthTrying() || (ok = openAddress(c, d, entry, 1, attempt, accept))) {
                break;
            }
        }
    }
    FGoneForGood = !ok && attempt.connections > 0 &&
                   attempt.refusedForGood == attempt.connections;
    return ok;
}

bool TStream::worthTrying() const {
    return !stopRequested() && FEndReason.load(std::memory_order_acquire) == TEndReason::erNone &&
           nowNs() <= FDeadlineNs.load(std::memory_order_relaxed);
}

AVDictionary* TStream::connectionOptions() const {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kStreamProtocols, 0);
    av_dict_set(&opts, "icy", FOptions.wantTitles ? "1" : "0", 0);
    // Microseconds without a byte before a read fails with ETIMEDOUT. Connecting has
    // FFmpeg's own 5 s limit.
    av_dict_set_int(&opts, "rw_timeout",
                    std::chrono::microseconds(FOptions.limits.readTimeout).count(), 0);
    av_dict_set(&opts, "reconnect", "0", 0);
    av_dict_set(&opts, "tls_verify", "1", 0); // against the system's trust store
    av_dict_set(&opts, "user_agent", "Kestrova Player", 0);
    return opts;
}

// Reader thread: one address, which answers with audio, an HLS playlist or a playlist of
// more addresses. The answer is told apart on the same connection, from the bytes FFmpeg's
// prober reads anyway: an audio station costs no extra request.
bool TStream::openAddress(TConnection& c, TDecoder& d, const std::string& url, int depth,
                          TAttempt& attempt, TAccept accept) {
    c.close();
    if (!worthTrying()) {
        return false;
    }
    ++attempt.connections;
    AVDictionary* opts = connectionOptions();
    const AVIOInterruptCB interrupt{&TStream::interruptCallback, this};
    const int ret = avio_open2(&c.io, networkAddress(url).c_str(), AVIO_FLAG_READ, &interrupt, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        attempt.refusedForGood += finalAnswer(ret) ? 1 : 0;
        return false;
    }
    // Its ICY headers and metadata are the ones checked from now on.
    FIcyIo = c.io;
    FIcyChecked = false;
    const std::string contentType = ioOption(c.io, "mime_type");
    const AVInputFormat* format = probeFormat(c, url, contentType);
    if (!worthTrying()) {
        return false;
    }
    const std::string_view head(reinterpret_cast<const char*>(c.io->buf_ptr),
                                static_cast<std::size_t>(c.io->buf_end - c.io->buf_ptr));
    const TAnswerKind kind = classifyAnswer(head, contentType, format != nullptr);
    if (kind == TAnswerKind::akMedia || kind == TAnswerKind::akHlsMedia) {
        c.url = url;
        c.format = kind == TAnswerKind::akHlsMedia ? av_find_input_format("hls") : format;
        return c.format && accept(*this, d);
    }
    std::string body;
    if (depth >= kMaxPlaylistDepth || !readPlaylist(c, body)) {
        return false;
    }
    // Relative entries are relative to where a redirect led.
    std::string base = ioOption(c.io, "location");
    const std::vector<std::string> entries =
        playlistEntries(body, kind, base.empty() ? url : base);
    c.close();
    if (depth == 0) {
        attempt.listed = true;
        FFallbacks = entries;
    }
    for (const std::string& entry : entries) {
        if (openAddress(c, d, entry, depth + 1, attempt, accept)) {
            return true;
        }
        if (!worthTrying()) {
            break;
        }
    }
    return false;
}

// Reader thread: the format of the answer on the open connection, or nullptr when neither
// its bytes nor its Content-Type tell. Each probe leaves what it read in the connection's
// buffer, from the first byte on, for the demuxer or the playlist reader.
const AVInputFormat* TStream::probeFormat(TConnection& c, const std::string& url,
                                          const std::string& contentType) {
    AVIOContext* io = c.io;
    // The head first: a playlist, or audio whose bytes speak clearly (the prober's own
    // first step, which it would not go past either).
    const AVInputFormat* probed = nullptr;
    const int score =
        av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, kHeadProbeBytes);
    if (score > AVPROBE_SCORE_RETRY || !worthTrying()) {
        return probed;
    }
    // Not sure yet (2 KiB of an MP3 or AAC station joined mid-frame always leave the prober
    // unsure): a guess that the type the server names confirms decides. Any other guess
    // (AAC sent as audio/mpeg happens) takes a longer look, as does a playlist.
    const std::string_view named = demuxerForType(contentType);
    const std::string_view head(reinterpret_cast<const char*>(io->buf_ptr),
                                static_cast<std::size_t>(io->buf_end - io->buf_ptr));
    if (probed && !named.empty() && named == probed->name &&
        classifyAnswer(head, contentType, true) == TAnswerKind::akMedia) {
        return probed;
    }
    const AVInputFormat* format = nullptr;
    av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, kFormatProbeBytes);
    return format;
}

// Reader thread: the whole answer, which is a playlist; false when it is longer than any
// playlist or the connection failed before its end.
bool TStream::readPlaylist(TConnection& c, std::string& body) {
    std::array<unsigned char, 4096> chunk{};
    for (;;) {
        const int n = avio_read(c.io, chunk.data(), static_cast<int>(chunk.size()));
        // A body without a length (Icecast's own playlists) ends with the connection,
        // which FFmpeg reports as EIO.
        if (n == AVERROR_EOF || n == AVERROR(EIO)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
        body.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
        if (body.size() > kMaxPlaylistBytes) {
            return false;
        }
    }
}

// Reader thread: the demuxer and decoder for the audio on d's connection. MP3, AAC and
// Ogg are read through readStation, which can join a new connection seamlessly; HLS (its
// own connections) and what else a prober finds read the connection directly.
bool TStream::openDemuxer(TDecoder& d) {
    d.closeDemuxer();
    const AVInputFormat* format = d.conn.format;
    d.fmt = avformat_alloc_context();
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.fmt || !d.packet || !d.frame || !format || !d.conn.io) {
        d.closeDemuxer();
        return false;
    }
    const bool hls = std::string_view(format->name) == "hls";
    d.framing = hls ? std::nullopt : framingOf(format->name);
    if (d.framing) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kStationBufferBytes));
        d.pb = buffer ? avio_alloc_context(buffer, kStationBufferBytes, 0, &d,
                                           &TStream::readStation, nullptr, nullptr)
                      : nullptr;
        if (!d.pb) {
            av_free(buffer);
            d.closeDemuxer();
            return false;
        }
        d.pb->seekable = 0;
    }
    d.fmt->pb = d.pb ? d.pb : d.conn.io;
    d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.fmt->interrupt_callback = {&TStream::interruptCallback, this};
    d.fmt->opaque = &d;
    d.defaultIoOpen = d.fmt->io_open;
    d.fmt->io_open = &TStream::openNested;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", hls ? kHlsProtocols : kStreamProtocols, 0);
    int ret = avformat_open_input(&d.fmt, networkAddress(d.conn.url).c_str(), format, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        d.closeDemuxer(); // avformat_open_input freed the context; the connection is ours
        return false;
    }
    // The header is read: refuse what no station sends before the format analysis decodes
    // a frame of it.
    const auto plausible = [&d] {
        return std::all_of(d.fmt->streams, d.fmt->streams + d.fmt->nb_streams,
                           [](const AVStream* st) { return plausibleAudio(*st->codecpar); });
    };
    if (!plausible()) {
        endOnPurpose(TEndReason::erRefused);
        return false;
    }
    // The analysis decodes a frame to learn the format, but while the stream's first
    // timestamp is unknown (raw MP3 and AAC leave it so) it also reads on for 50 packets:
    // 1.2 s of audio (2.3 s of HE-AAC) that a station without a catch-up burst sends in
    // real time. The timestamps are of no use to us.
    d.fmt->max_ts_probe = 1;
    ret = avformat_find_stream_info(d.fmt, nullptr);
    if (ret < 0) {
        return false;
    }
    const AVCodec* codec = nullptr;
    d.streamIndex = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d.streamIndex < 0 || !codec) {
        return false;
    }
    if (!plausible() || d.fmt->streams[d.streamIndex]->codecpar->sample_rate == 0) {
        endOnPurpose(TEndReason::erRefused);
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

// Reader thread, for FFmpeg's HLS demuxer: opens a playlist or a segment. Certificates
// are checked as the stream's own are (FFmpeg hands only some options on), and a fetch
// that failed for a passing reason is asked for again before the segment is given up.
int TStream::openNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                        AVDictionary** options) {
    auto& d = *static_cast<TDecoder*>(s->opaque);
    AVDictionary* none = nullptr;
    if (!options) {
        options = &none;
    }
    av_dict_set(options, "tls_verify", "1", 0);
    int ret = 0;
    for (int retry = 0;; ++retry) {
        // The open takes the options it knows out of the dictionary: keep them for a retry.
        AVDictionary* spare = nullptr;
        av_dict_copy(&spare, *options, 0);
        ret = d.defaultIoOpen(s, pb, url, flags, options);
        if (ret >= 0 || retry == kNestedRetries || !passingFailure(ret) ||
            !d.stream->pauseBeforeRetry()) {
            av_dict_free(&spare);
            break;
        }
        av_dict_free(options);
        *options = spare;
    }
    av_dict_free(&none);
    return ret;
}

bool TStream::pauseBeforeRetry() {
    std::unique_lock lock(FStateLock);
    return !FStateCv.wait_for(lock, kNestedRetryWait, [this] { return stopRequested(); });
}

void TStream::readLoop(TDecoder& d) {
    const auto readTimeoutNs = std::chrono::nanoseconds(FOptions.limits.readTimeout).count();
    bool ready = false;
    while (!stopRequested()) {
        if (FRing.freeFrames() < kReaderChunkFrames) {
            if (!waitForRoom()) {
                return;
            }
            continue;
        }
        ready = FReady;
        // Until the stream is ready the open's deadline stands; after that a generous bound
        // per packet: a server sending bytes that never form a packet is as dead as a
        // silent one.
        if (ready) {
            FDeadlineNs.store(nowNs() + readTimeoutNs, std::memory_order_relaxed);
        }
        // (Through readStation, its own reads of the connection may be cut short instead.)
        FInterruptForRejoin = d.pb == nullptr;
        const int ret = av_read_frame(d.fmt, d.packet);
        FInterruptForRejoin = false;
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
        recordPacket(d);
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
        ready = markReadyIfBuffered(false);
    }
    if (stopRequested() || FEndReason.load(std::memory_order_acquire) != TEndReason::erNone ||
        FRejoinNow.load(std::memory_order_acquire)) {
        return;
    }
    // The connection ended: play out what the decoder and resampler still hold.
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

// Reader thread. frame == nullptr flushes the resampler. False when the stream is to end:
// stopped meanwhile, the open's time ran out, or a format that is refused.
bool TStream::convertAndPush(TDecoder& d, const void* framePtr) {
    const auto* frame = static_cast<const AVFrame*>(framePtr);
    if (frame) {
        const int channels = frame->ch_layout.nb_channels;
        // Decoders may change these mid-stream: checked per frame, not only at open.
        if (frame->sample_rate < kMinRate || frame->sample_rate > kMaxRate || channels < 0 ||
            channels > kMaxChannels || frame->nb_samples > kMaxFrameSamples) {
            endOnPurpose(TEndReason::erRefused);
            return false;
        }
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || channels == 0) {
            av_channel_layout_default(&layout, std::max(channels, 1));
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

    // One slice of input at a time: a long frame (a PCM station's, or a low rate's, which
    // resamples to several times its length) neither needs a large buffer nor has to fit
    // into the ring at once.
    const auto format = static_cast<AVSampleFormat>(d.swrFormat);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? d.swrLayout.nb_channels : 1;
    const int sliceStride =
        av_get_bytes_per_sample(format) * (planar ? 1 : d.swrLayout.nb_channels);
    const int total = frame ? frame->nb_samples : 0;
    int offset = 0;
    do {
        const int inSamples = std::min(kResampleSlice, total - offset);
        std::array<const std::uint8_t*, kMaxChannels> in{};
        for (int p = 0; frame && p < planes; ++p) {
            in[static_cast<std::size_t>(p)] =
                frame->extended_data[p] + static_cast<std::ptrdiff_t>(offset) * sliceStride;
        }
        const int capacity = swr_get_out_samples(d.swr, inSamples);
        if (capacity <= 0) {
            return true;
        }
        d.converted.resize(static_cast<std::size_t>(capacity) * kOutputChannels);
        auto* out = reinterpret_cast<std::uint8_t*>(d.converted.data());
        const int produced = swr_convert(d.swr, &out, capacity, frame ? in.data() : nullptr,
                                         frame ? inSamples : 0);
        if (produced < 0) {
            return true;
        }
        if (produced > 0 && !pushAll(d.converted.data(), static_cast<std::size_t>(produced))) {
            return false;
        }
        offset += inSamples;
        if (!frame && produced == 0) {
            break; // flushed
        }
    } while (offset < total || !frame);
    return true;
}

// Reader thread: waits for room as long as the stream plays; false when it is to end.
bool TStream::pushAll(const float* stereo, std::size_t frames) {
    if (FRejoinNow.load(std::memory_order_acquire)) {
        return false; // stale: the reader starts over with the live station
    }
    while (frames > 0) {
        const std::size_t n = FRing.push(stereo, frames);
        stereo += n * kOutputChannels;
        frames -= n;
        if (frames > 0) {
            // A full ring holds far more than the open waits for: tell it now, or nobody
            // would ever take from the ring.
            markReadyIfBuffered(false);
            if (!waitForRoom()) {
                return false;
            }
        }
    }
    return true;
}

// Reader thread: one step of waiting for the device to take from a full ring. False when
// the stream is to end: stopped, or an open whose time ran out.
bool TStream::waitForRoom() {
    if (pastOpenDeadline()) {
        setOpenState(TOpenState::osFailed);
        return false;
    }
    std::unique_lock lock(FStateLock);
    // What it would push after dropStale() is stale as well.
    return !FStateCv.wait_for(lock, kRoomWait, [this] {
        return stopRequested() || FRejoinNow.load(std::memory_order_acquire);
    });
}

int TStream::readStation(void* opaque, std::uint8_t* buffer, int size) {
    auto& d = *static_cast<TDecoder*>(opaque);
    TStream& self = *d.stream;
    if (d.ended) {
        return AVERROR_EOF; // demuxers may ask again after the end
    }
    for (;;) {
        TConnection& c = d.conn;
        if (c.pendingAt < c.pending.size()) {
            const auto n = std::min(static_cast<std::size_t>(size), c.pending.size() - c.pendingAt);
            std::memcpy(buffer, c.pending.data() + c.pendingAt, n);
            c.pendingAt += n;
            if (c.pendingAt == c.pending.size()) {
                std::vector<std::uint8_t>().swap(c.pending);
                c.pendingAt = 0;
            }
            self.FTail.append(buffer, n);
            return static_cast<int>(n);
        }
        if (self.stopRequested()) {
            return AVERROR_EXIT;
        }
        const int n = self.readConnection(c, buffer, size,
                                          self.FReady ? self.stallLimit() : std::chrono::nanoseconds(0));
        if (n > 0) {
            self.FTail.append(buffer, static_cast<std::size_t>(n));
            return n;
        }
        // Lost. While the open runs, that fails it; a stale stream starts over, live.
        if (self.stopRequested() || !self.FReady ||
            self.FRejoinNow.load(std::memory_order_acquire)) {
            d.ended = true;
            return n < 0 ? n : AVERROR_EOF;
        }
        if (!self.rejoin(d)) {
            d.ended = true;
            return AVERROR_EOF; // a fresh decoder follows, or the stream ends
        }
    }
}

std::chrono::nanoseconds TStream::stallLimit() const {
    const std::chrono::nanoseconds buffered(
        static_cast<std::int64_t>(FRing.availableFrames()) * 1'000'000'000 / kOutputRate);
    return std::clamp<std::chrono::nanoseconds>(buffered - kStallMargin, kStallFloor,
                                                FOptions.limits.readTimeout);
}

int TStream::readConnection(TConnection& c, std::uint8_t* buffer, int size,
                            std::chrono::nanoseconds limit) {
    FStallDeadlineNs = limit.count() > 0 ? nowNs() + toNs(limit) : 0;
    FInterruptForRejoin = true;
    const int n = avio_read_partial(c.io, buffer, size);
    FInterruptForRejoin = false;
    FStallDeadlineNs = 0;
    return n;
}

bool TStream::rejoin(TDecoder& d) {
    TReconnect r;
    for (;;) {
        if (!waitToReconnect(r)) {
            FGaveUp = true;
            return false;
        }
        if (FRejoinNow.load(std::memory_order_acquire)) {
            return false; // stale: the reader starts over with the live station
        }
        auto next = std::make_unique<TConnection>(this);
        if (!connect(*next, d, [](TStream&, TDecoder&) { return true; })) {
            continue;
        }
        FReconnects.fetch_add(1, std::memory_order_relaxed);
        FReconnecting.store(false, std::memory_order_relaxed);
        // Another entry of a playlist, another format: nothing to join.
        if (!d.framing || next->format != d.conn.format || next->url != d.conn.url) {
            FHandover = std::move(next);
            return false;
        }
        std::vector<std::uint8_t> answer;
        const TJoin join = readJoin(*next, *d.framing, answer);
        if (join.kind == TJoin::TKind::jkUndecided) {
            if (stopRequested() || FRejoinNow.load(std::memory_order_acquire)) {
                return false;
            }
            FReconnecting.store(true, std::memory_order_relaxed);
            continue; // that connection broke as well
        }
        FDeadlineNs.store(nowNs() + toNs(FOptions.limits.readTimeout), std::memory_order_relaxed);
        if (join.kind == TJoin::TKind::jkSeamless) {
            next->pending.assign(answer.begin() + static_cast<std::ptrdiff_t>(join.from),
                                 answer.end());
            d.conn.take(*next);
            FIcyIo = d.conn.io; // take() closed the old one, which was checked
            FSeamlessJoins.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        next->pending.assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(join.keep));
        next->pending.insert(next->pending.end(),
                             answer.begin() + static_cast<std::ptrdiff_t>(join.from), answer.end());
        FHandover = std::move(next);
        return false;
    }
}

TJoin TStream::readJoin(TConnection& c, TFraming framing, std::vector<std::uint8_t>& answer) {
    const std::int64_t start = nowNs();
    std::int64_t firstByte = 0;
    std::int64_t lastByte = 0;
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
        const std::int64_t now = nowNs();
        const bool complete = answer.size() >= kJoinAnswerBytes ||
                              (lastByte != 0 && now - lastByte >= toNs(kBurstQuiet)) ||
                              (firstByte != 0 && now - firstByte >= toNs(kBurstLimit)) ||
                              now - start >= toNs(kJoinReadLimit);
        const TJoin join = findJoin(framing, FTail.bytes(), answer, complete);
        if (join.kind != TJoin::TKind::jkUndecided) {
            return join;
        }
        // Short reads: a pause in the answer says its burst is over.
        const int n = readConnection(c, chunk.data(), static_cast<int>(chunk.size()),
                                     lastByte != 0 ? kBurstQuiet : kJoinReadLimit);
        if (n > 0) {
            answer.insert(answer.end(), chunk.begin(), chunk.begin() + n);
            lastByte = nowNs();
            firstByte = firstByte != 0 ? firstByte : lastByte;
            continue;
        }
        if (n == AVERROR_EXIT && !stopRequested() && !FRejoinNow.load(std::memory_order_acquire) &&
            nowNs() <= FDeadlineNs.load(std::memory_order_relaxed)) {
            // Our own pause, not the connection's end: the context may read on.
            c.io->eof_reached = 0;
            c.io->error = 0;
            continue;
        }
        return TJoin{};
    }
}

// Reader thread: takes the newest title from the ICY block or the stream's comments.
void TStream::pollTitle(TDecoder& d) {
    d.packetsSinceTitlePoll = 0;
    std::string raw;
    bool found = false;
    if (FOptions.wantTitles && d.conn.io) {
        std::uint8_t* packet = nullptr;
        if (av_opt_get(d.conn.io, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) >= 0 &&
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
    // Stamped where the audio that follows it will sit in the ring: the title is heard
    // once that audio is. A recording's file ends where the new title's audio begins.
    std::string title = titleToUtf8(raw);
    if (FRecording) {
        FRecording->title(title);
    }
    FTitles.push(std::move(title), FRing.pushedFrames());
}

std::shared_ptr<TRecorder> TStream::setRecorder(std::shared_ptr<TRecorder> recorder) {
    std::lock_guard lock(FRecorderLock);
    std::swap(FRecorder, recorder);
    FRecorderSet.store(true, std::memory_order_release);
    return recorder;
}

std::shared_ptr<TRecorder> TStream::recorder() const {
    std::lock_guard lock(FRecorderLock);
    return FRecorder;
}

void TStream::recordPacket(TDecoder& d) {
    if (FRecorderSet.exchange(false, std::memory_order_acq_rel)) {
        std::shared_ptr<TRecorder> next = recorder();
        if (next != FRecording) {
            FRecording = std::move(next);
            FRecordBegins = true;
        }
    }
    if (!FRecording) {
        return;
    }
    if (FRecordBegins) {
        FRecordBegins = false;
        FRecording->beginSource(recordSourceOf(*d.fmt->streams[d.streamIndex]));
        // Joined mid-stream: the title playing now names the first file.
        if (std::string title = FTitles.newest(); !title.empty()) {
            FRecording->title(title);
        }
    }
    FRecording->packet(d.packet->data, static_cast<std::size_t>(d.packet->size), d.packet->pts,
                       d.packet->duration);
}

} // namespace kestrova::engine
