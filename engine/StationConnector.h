// Reaching the station: connects to its address with the options and protocols a radio
// stream may use, tells audio from a playlist or HLS by the answer's first bytes, follows
// playlists (and, for FFmpeg's HLS demuxer, the nested opens with their retries), guards
// against a server that abuses the ICY metadata, reads the connection with a stall limit
// and, after a loss, reads a new answer until findJoin decides where it continues the old.
//
// Threads: the stream's reader only, including FFmpeg's interrupt callback on it. Owns the
// deadline of the reader's blocking FFmpeg calls, the connection state the ICY checks read,
// the last playlist's entries and the bytes the demuxer was fed; each connection (TConnection)
// is owned by whoever holds it: the decoder, or a rejoin handing one over.
#pragma once

#include "engine/HlsSequence.h"
#include "engine/ReconnectSchedule.h"
#include "engine/Rejoin.h"
#include "engine/TimeLimits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

namespace kestrova::engine {

class TStationConnector;

// The address with its scheme in lower case (schemes are case-insensitive, FFmpeg's
// protocol names are not), or "" unless it is an http:// or https:// address with a host.
std::string networkAddress(const std::string& url);

// One answer of the station: the connection and what is known of its audio.
struct TConnection {
    TStationConnector* connector = nullptr;
    AVIOContext* io = nullptr; // ours: the demuxer reads from it and never closes it
    std::string url;           // the address that answered with this audio
    const AVInputFormat* format = nullptr;
    // Bytes of the answer read already (for a join), given to the demuxer first.
    std::vector<std::uint8_t> pending;
    std::size_t pendingAt = 0;

    explicit TConnection(TStationConnector* owner) : connector(owner) {}
    ~TConnection() { close(); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    void close();
    // Takes over `other`'s connection, closing this one's.
    void take(TConnection& other);
};

// What the connector asks of the stream it connects for (reader thread).
class IConnectorOwner {
public:
    // Stopped by its owner or by the engine.
    virtual bool stopRequested() const = 0;
    // Ended on purpose already (refused, abused, out of resources): no address is tried.
    virtual bool endedOnPurpose() const = 0;
    // dropStale() was called and the reader has not taken it up yet.
    virtual bool staleWanted() const = 0;
    // The server abused the metadata: the stream ends for it.
    virtual void abused() = 0;
    // Waits `wait` unless stopped meanwhile; false when stopped.
    virtual bool pauseUnlessStopped(std::chrono::milliseconds wait) = 0;
    // The address being connected to has not answered for `unansweredFor`: true to abandon
    // the attempt, so that a new one starts now (connect() fails, lastFailure() says so).
    virtual bool abandonUnanswered(std::chrono::nanoseconds unansweredFor) const = 0;

protected:
    ~IConnectorOwner() = default;
};

class TStationConnector {
public:
    // What to do with a connection whose answer is audio; false to try the next address.
    using TAccept = std::function<bool()>;

    TStationConnector(IConnectorOwner& owner, const std::string& url, bool wantTitles,
                      const TTimeLimits& limits);
    TStationConnector(const TStationConnector&) = delete;
    TStationConnector& operator=(const TStationConnector&) = delete;

    // A connection attempt into `c`: false when no address of the station played (when
    // `accept` said no to every one that answered with audio). Sets the open deadline.
    bool connect(TConnection& c, const TAccept& accept);
    // Every address of the last attempt refused for good (401, 403, 410).
    bool goneForGood() const { return FGoneForGood; }
    // Why the last attempt that failed did: what its last address met. It only steers the
    // reconnect schedule.
    TAttemptFailure lastFailure() const { return FLastFailure; }

    // The deadline (steady clock, ns) of the reader's current blocking FFmpeg call.
    void setDeadlineIn(std::chrono::nanoseconds fromNow);
    std::int64_t deadlineNs() const { return FDeadlineNs.load(std::memory_order_relaxed); }
    // A read of the stream's audio is running, which dropStale() may cut short (not a
    // connect: that one is what it waits for).
    void setInterruptForRejoin(bool on) { FInterruptForRejoin = on; }

    // Makes a demuxer's own reads and opens (HLS playlists and segments) go through the
    // interrupt, the retries and the protocols allowed to it; `options` gets the latter.
    void serveDemuxer(AVFormatContext* fmt, bool hls, AVDictionary** options);
    // Before FFmpeg's HLS reader opens c's media playlist: where it starts (the segment after
    // the last one heard, when the playlist still lists it) and how it fetches, into
    // `options`.
    void startHls(const TConnection& c, AVDictionary** options);
    // The HLS reader's segments and the one heard last.
    THlsTrack& hls() { return FHls; }
    // The ICY headers and metadata checked from now on are those of `c`, already checked
    // (it continues the connection that was).
    void continueIcyChecksOn(const TConnection& c);

    // --- the bytes fed to the demuxer, which a join looks for in a new answer
    // What a rejoin kept of c's answer, up to `size` bytes; 0 when nothing is left of it.
    int readKept(TConnection& c, std::uint8_t* buffer, int size);
    // One read of the connection, cut short (AVERROR_EXIT) when nothing came within
    // `limit` (0: no limit of its own) or dropStale() was called.
    int readStation(TConnection& c, std::uint8_t* buffer, int size, std::chrono::nanoseconds limit);
    // What is buffered is stale: the next connection starts afresh, not joined.
    void forgetReceived() {
        FTail.clear();
        FUnheardBytes = 0;
        FHls.forget();
    }
    // Reads the beginning of c's answer until findJoin decides, and leaves in c what of it
    // the decoder is to read (for a fresh decoder: the header pages it needs first).
    TJoin readJoin(TConnection& c, TFraming framing);

private:
    struct TAttempt;
    friend struct TConnection;

    bool openAddress(TConnection& c, const std::string& url, int depth, TAttempt& attempt,
                     const TAccept& accept);
    const AVInputFormat* probeFormat(TConnection& c, const std::string& url,
                                     const std::string& contentType);
    bool readPlaylist(TConnection& c, std::string& body);
    int readConnection(TConnection& c, std::uint8_t* buffer, int size,
                       std::chrono::nanoseconds limit);
    AVDictionary* connectionOptions(const std::string& url) const;
    // Not stopped, not ended on purpose and within the deadline.
    bool worthTrying() const;
    static int interruptCallback(void* opaque);
    static int openNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options);

    using TIoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

    IConnectorOwner& FOwner;
    const std::string FUrl;
    const bool FWantTitles;
    const TTimeLimits FLimits;

    // Steady-clock deadline (ns) of the reader's current blocking FFmpeg call.
    std::atomic<std::int64_t> FDeadlineNs{0};
    // The steady-clock time (ns) by which the running read must have had a byte, or 0.
    std::int64_t FStallDeadlineNs = 0;
    bool FInterruptForRejoin = false;
    // The connection whose ICY headers and metadata the checks and the titles read, and
    // whether its metadata interval has been looked at.
    AVIOContext* FIcyIo = nullptr;
    bool FIcyChecked = false;
    // Every address of the last attempt refused for good (401, 403, 410).
    bool FGoneForGood = false;
    // While an address is being opened and has not answered yet: since when (steady ns),
    // else 0. The owner was asked to abandon the attempt and did.
    std::int64_t FUnansweredSinceNs = 0;
    bool FAbandoned = false;
    TAttemptFailure FLastFailure = TAttemptFailure::afServer;
    // The entries of the last playlist the station's address gave, tried when the address
    // itself cannot be reached.
    std::vector<std::string> FFallbacks;
    // The last bytes fed to the demuxer, to find in a new connection's answer.
    TByteTail FTail;
    // Bytes of the answers that joins skipped as heard already since the decoder was last
    // given a byte it had not had.
    std::size_t FUnheardBytes = 0;
    // The segments of the HLS reader, which its nested opens name.
    THlsTrack FHls;
    TIoOpen FDefaultIoOpen = nullptr; // FFmpeg's, for what HLS opens beside the connection
};

} // namespace kestrova::engine
