#include "engine/StationConnector.h"

#include "engine/Clock.h"
#include "engine/Playlist.h"
#include "engine/Proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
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
// The ICY metadata FFmpeg keeps: it adds every key a server sends to a dictionary it never
// prunes, each addition costing a look through all keys before it. Real stations send a
// handful (StreamTitle, StreamUrl, some advertising keys).
constexpr unsigned kMaxIcyKeys = 64;
// Audio bytes between two ICY metadata blocks (stations use 8192 to 32768): with fewer, a
// block of up to 4 KiB after every few audio bytes would make the metadata cost far more
// than the audio. At this floor the metadata is at most 16 times the audio.
constexpr unsigned long kMinIcyMetaint = 256;

// An HLS media playlist is read whole before FFmpeg's reader parses it, first and at every
// reload, so that its segments are known: live playlists of an hour of segments run to
// tens of KiB.
constexpr unsigned kMaxHlsPlaylistBytes = 256 * 1024;

// Playlists within playlists: a list of stations whose entry is an HLS master, whose
// variants are media playlists. Deeper is a loop or a prank.
constexpr int kMaxPlaylistDepth = 2;
// A playlist or segment an HLS stream fails to fetch for a passing reason is asked for
// this many more times, this far apart.
constexpr int kNestedRetries = 2;
constexpr auto kNestedRetryWait = std::chrono::milliseconds(250);
// Only the network: an address must never make FFmpeg read a local file or run a pipe,
// and redirects may only lead to http/https. HLS may also decrypt its segments (crypto),
// whose keys and segments come over the same protocols. httpproxy is the CONNECT tunnel
// that FFmpeg's TLS opens through a proxy; no address may name it (see openNested).
constexpr const char* kStreamProtocols = "http,https,tcp,tls,httpproxy";
constexpr const char* kHlsProtocols = "http,https,tcp,tls,httpproxy,crypto";

// FFmpeg's http and tls take the proxy as "http_proxy" (tls for its CONNECT). It is
// always set, "" for none, since FFmpeg reads the environment's http_proxy itself,
// and for https stations too, where the right one is https_proxy.
void setProxy(AVDictionary** options, std::string_view url) {
    av_dict_set(options, "http_proxy", proxyFor(environmentProxy(), url).c_str(), 0);
}

// A server's answer that no retry will change: the stream is gone or closed to us. A
// mount whose source is away answers 404 (Icecast) or 503 until it is back.
bool finalAnswer(int error) {
    return error == AVERROR_HTTP_BAD_REQUEST || error == AVERROR_HTTP_UNAUTHORIZED ||
           error == AVERROR_HTTP_FORBIDDEN || error == AVERROR_HTTP_OTHER_4XX;
}

// An open that nothing answered: no route, the network down or unreachable, a time-out
// (TCP's connect, or our deadline) or a name that could not be looked up (FFmpeg's TCP
// connect reports a failed getaddrinfo as EIO). Anything else (refused, reset, an HTTP
// error, a closed connection) came from a server.
bool unanswered(int error) {
    return error == AVERROR(ETIMEDOUT) || error == AVERROR(EHOSTUNREACH) ||
           error == AVERROR(ENETUNREACH) || error == AVERROR(ENETDOWN) || error == AVERROR(EIO) ||
           error == AVERROR_EXIT;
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

std::int64_t toNs(std::chrono::nanoseconds d) {
    return d.count();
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
    if (av_opt_get(pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &headers) < 0 || !headers) {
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

// Reader thread: reads the rest of the HLS playlist answered on `io` into its buffer, where
// the demuxer then reads it from the first byte on (the prober, asked to look only at its
// end, reads all it may and leaves it there). The text, and whether it is all of it.
std::pair<std::string_view, bool> wholePlaylist(AVIOContext* io, const std::string& url) {
    const AVInputFormat* none = nullptr;
    const int read = av_probe_input_buffer2(io, &none, url.c_str(), nullptr,
                                            kMaxHlsPlaylistBytes - 1, kMaxHlsPlaylistBytes);
    const std::string_view text(reinterpret_cast<const char*>(io->buf_ptr),
                                static_cast<std::size_t>(io->buf_end - io->buf_ptr));
    // Without a format found, the prober's answer to an end it met.
    const bool ended = read >= 0 || read == AVERROR_INVALIDDATA;
    return {text, ended && text.size() < kMaxHlsPlaylistBytes};
}

} // namespace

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

void TConnection::close() {
    if (connector && connector->FIcyIo == io) {
        connector->FIcyIo = nullptr;
    }
    avio_closep(&io);
    url.clear();
    format = nullptr;
    pending.clear();
    pendingAt = 0;
}

void TConnection::take(TConnection& other) {
    close();
    std::swap(io, other.io);
    url = std::move(other.url);
    format = other.format;
    pending = std::move(other.pending);
    pendingAt = other.pendingAt;
    other.close();
}

// Reader thread: what one connection attempt has met, over all the addresses it tried.
struct TStationConnector::TAttempt {
    int connections = 0;    // addresses asked
    int refusedForGood = 0; // of them, answered with a final refusal
    bool listed = false;    // the station's own address gave a playlist
    // What the last address met: no answer, or a server's.
    TAttemptFailure lastFailure = TAttemptFailure::afServer;
};

TStationConnector::TStationConnector(IConnectorOwner& owner, const std::string& url,
                                     bool wantTitles, const TTimeLimits& limits)
    : FOwner(owner), FUrl(url), FWantTitles(wantTitles), FLimits(limits) {}

void TStationConnector::setDeadlineIn(std::chrono::nanoseconds fromNow) {
    FDeadlineNs.store(nowNs() + toNs(fromNow), std::memory_order_relaxed);
}

// Reader thread, called by FFmpeg before each read from the network (and while it waits
// for one about every 100 ms), with FFmpeg's state between two steps.
int TStationConnector::interruptCallback(void* opaque) {
    auto& self = *static_cast<TStationConnector*>(opaque);
    const std::int64_t now = nowNs();
    if (self.FOwner.stopRequested() || now > self.FDeadlineNs.load(std::memory_order_relaxed) ||
        (self.FStallDeadlineNs != 0 && now > self.FStallDeadlineNs) ||
        (self.FInterruptForRejoin && self.FOwner.staleWanted())) {
        return 1;
    }
    if (self.FUnansweredSinceNs != 0 &&
        self.FOwner.abandonUnanswered(std::chrono::nanoseconds(now - self.FUnansweredSinceNs))) {
        self.FAbandoned = true;
        return 1;
    }
    if (!self.FWantTitles || !self.FIcyIo) {
        return 0;
    }
    // The headers have been read once the connection exists, before any of the body.
    if (!self.FIcyChecked) {
        self.FIcyChecked = true;
        const unsigned long metaint = icyMetaint(self.FIcyIo);
        if (metaint > 0 && metaint < kMinIcyMetaint) {
            self.FOwner.abused();
            return 1;
        }
    }
    // A server sending ever-new metadata keys would make each block cost more than the
    // last, until the reader spends all its time there and the audio starves.
    if (icyKeyCount(self.FIcyIo) > kMaxIcyKeys) {
        self.FOwner.abused();
        return 1;
    }
    return 0;
}

// Reader thread: connects to the station's address, following a playlist to the first of
// its entries that plays. When the address itself fails (the playlist's server is down),
// the entries of the last playlist it gave are tried. One deadline for all of it.
bool TStationConnector::connect(TConnection& c, const TAccept& accept) {
    setDeadlineIn(FLimits.openDeadline);
    FAbandoned = false;
    TAttempt attempt;
    bool ok = openAddress(c, FUrl, 0, attempt, accept);
    if (!ok && !attempt.listed) {
        const std::vector<std::string> fallbacks = FFallbacks;
        for (const std::string& entry : fallbacks) {
            if (!worthTrying() || (ok = openAddress(c, entry, 1, attempt, accept))) {
                break;
            }
        }
    }
    FGoneForGood = !ok && attempt.connections > 0 && attempt.refusedForGood == attempt.connections;
    if (!ok) {
        FLastFailure = FAbandoned ? TAttemptFailure::afAbandoned : attempt.lastFailure;
    }
    return ok;
}

bool TStationConnector::worthTrying() const {
    return !FOwner.stopRequested() && !FOwner.endedOnPurpose() && !FAbandoned &&
           nowNs() <= FDeadlineNs.load(std::memory_order_relaxed);
}

AVDictionary* TStationConnector::connectionOptions(const std::string& url) const {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kStreamProtocols, 0);
    setProxy(&opts, url);
    av_dict_set(&opts, "icy", FWantTitles ? "1" : "0", 0);
    // Microseconds without a byte before a read fails with ETIMEDOUT. Connecting has
    // FFmpeg's own 5 s limit.
    av_dict_set_int(&opts, "rw_timeout", std::chrono::microseconds(FLimits.readTimeout).count(), 0);
    av_dict_set(&opts, "reconnect", "0", 0);
    av_dict_set(&opts, "tls_verify", "1", 0); // against the system's trust store
    av_dict_set(&opts, "user_agent", "Kestrova Player", 0);
    return opts;
}

// Reader thread: one address, which answers with audio, an HLS playlist or a playlist of
// more addresses. The answer is told apart on the same connection, from the bytes FFmpeg's
// prober reads anyway: an audio station costs no extra request.
bool TStationConnector::openAddress(TConnection& c, const std::string& url, int depth,
                                    TAttempt& attempt, const TAccept& accept) {
    c.close();
    if (!worthTrying()) {
        return false;
    }
    ++attempt.connections;
    AVDictionary* opts = connectionOptions(networkAddress(url));
    const AVIOInterruptCB interrupt{&TStationConnector::interruptCallback, this};
    // Until avio_open2 returns, nothing of the answer has been read: the head comes in one
    // piece from any server. (A redirect's own answer restarts no clock.)
    FUnansweredSinceNs = nowNs();
    const int ret =
        avio_open2(&c.io, networkAddress(url).c_str(), AVIO_FLAG_READ, &interrupt, &opts);
    FUnansweredSinceNs = 0;
    av_dict_free(&opts);
    attempt.lastFailure =
        ret < 0 && unanswered(ret) ? TAttemptFailure::afNoNetwork : TAttemptFailure::afServer;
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
        return c.format && accept();
    }
    std::string body;
    if (depth >= kMaxPlaylistDepth || !readPlaylist(c, body)) {
        return false;
    }
    // Relative entries are relative to where a redirect led.
    std::string base = ioOption(c.io, "location");
    const std::vector<std::string> entries = playlistEntries(body, kind, base.empty() ? url : base);
    c.close();
    if (depth == 0) {
        attempt.listed = true;
        FFallbacks = entries;
    }
    for (const std::string& entry : entries) {
        if (openAddress(c, entry, depth + 1, attempt, accept)) {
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
const AVInputFormat* TStationConnector::probeFormat(TConnection& c, const std::string& url,
                                                    const std::string& contentType) {
    AVIOContext* io = c.io;
    // The head first: a playlist, or audio whose bytes speak clearly (the prober's own
    // first step, which it would not go past either).
    const AVInputFormat* probed = nullptr;
    const int score = av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, kHeadProbeBytes);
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
bool TStationConnector::readPlaylist(TConnection& c, std::string& body) {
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

void TStationConnector::serveDemuxer(AVFormatContext* fmt, bool hls, AVDictionary** options) {
    fmt->interrupt_callback = {&TStationConnector::interruptCallback, this};
    fmt->opaque = this;
    FDefaultIoOpen = fmt->io_open;
    fmt->io_open = &TStationConnector::openNested;
    av_dict_set(options, "protocol_whitelist", hls ? kHlsProtocols : kStreamProtocols, 0);
    FHls.endReader(); // startHls begins the next one
}

void TStationConnector::startHls(const TConnection& c, AVDictionary** options) {
    // One fetch after another, each through openNested, which so names the segment of every
    // packet read (a fetch ahead, or a request on a kept connection, would pass it by).
    av_dict_set(options, "http_persistent", "0", 0);
    av_dict_set(options, "http_multiple", "0", 0);
    const std::string url = networkAddress(c.url);
    const auto [text, complete] = wholePlaylist(c.io, url);
    const std::string location = ioOption(c.io, "location");
    if (const std::optional<int> index =
            FHls.begin(url, location.empty() ? url : location, text, complete)) {
        av_dict_set_int(options, "live_start_index", *index, 0);
    }
}

// Reader thread, for FFmpeg's HLS demuxer: opens a playlist or a segment. Certificates
// are checked as the stream's own are (FFmpeg hands only some options on), and a fetch
// that failed for a passing reason is asked for again before the segment is given up.
int TStationConnector::openNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                  AVDictionary** options) {
    auto& self = *static_cast<TStationConnector*>(s->opaque);
    AVDictionary* none = nullptr;
    if (!options) {
        options = &none;
    }
    // The tunnel is FFmpeg's own step towards a proxy: a playlist naming it (also behind
    // crypto) would open a CONNECT to wherever it likes.
    std::string_view named(url);
    if (named.substr(0, 7) == "crypto+" || named.substr(0, 7) == "crypto:") {
        named.remove_prefix(7);
    }
    if (named.substr(0, 10) == "httpproxy:") {
        return AVERROR(EPERM);
    }
    av_dict_set(options, "tls_verify", "1", 0);
    const bool segment = self.FHls.isSegment(url);
    setProxy(options, url);
    int ret = 0;
    for (int retry = 0;; ++retry) {
        // The open takes the options it knows out of the dictionary: keep them for a retry.
        AVDictionary* spare = nullptr;
        av_dict_copy(&spare, *options, 0);
        ret = self.FDefaultIoOpen(s, pb, url, flags, options);
        if (ret >= 0 || retry == kNestedRetries || !passingFailure(ret) ||
            !self.FOwner.pauseUnlessStopped(kNestedRetryWait)) {
            av_dict_free(&spare);
            break;
        }
        av_dict_free(options);
        *options = spare;
    }
    av_dict_free(&none);
    if (segment) {
        self.FHls.segmentOpened(url, ret >= 0);
    } else if (ret >= 0 && self.FHls.isPlaylist(url)) {
        // A reload: its newer segments, for the opens to come.
        const auto [text, complete] = wholePlaylist(*pb, url);
        const std::string location = ioOption(*pb, "location");
        self.FHls.playlistLoaded(location.empty() ? std::string(url) : location, text, complete);
    }
    return ret;
}

} // namespace kestrova::engine
