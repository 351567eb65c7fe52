// One network stream: a reader thread of its own connects to the station
// (TStationConnector) and decodes its audio (TDecoder) into a ring of 44100 Hz stereo
// float, which the device thread drains (TPlayHead). The stream runs the reader: its life,
// the loop from packet to ring, the reconnect schedule and the rejoin after a loss, the
// recording tap and the titles; it owns the parts and the ring.
//
// Life: open() on the caller's thread starts the reader and waits until enough audio is
// buffered, the open failed or its deadline passed; the engine then lists it for the
// device thread. The reader ends at the stream's end, on an error, at a time-out or when
// asked to stop; finish() must follow before the owner lets go of the stream.
//
// The reader shares the ownership of its stream. A reader can sit in a call nothing can
// interrupt (FFmpeg resolves host names with a plain getaddrinfo), so an owner that
// cannot wait for it leaves it behind (finish() with a deadline): it then frees the stream
// itself once the call returns, and touches nothing else of the engine.
#pragma once

#include "engine/Decoder.h"
#include "engine/NetworkState.h"
#include "engine/PlayHead.h"
#include "engine/Recorder.h"
#include "engine/SpscRing.h"
#include "engine/StationConnector.h"
#include "engine/StationMemory.h"
#include "engine/TimeLimits.h"
#include "engine/TitleQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova::engine {

// Why a reader ended. Streams the engine ended on purpose are not worth connecting again.
enum class TEndReason : std::uint8_t {
    erNone,      // still running, or stopped by its owner
    erLost,      // the server closed, stalled past the read time-out or sent an error
    erRefused,   // a format no radio station sends (rate, channels, frame size)
    erAbuse,     // the server abused the metadata
    erResources, // no memory or no thread for it
};

struct TStreamOptions {
    bool wantTitles = false; // ask for ICY metadata
    TTimeLimits limits;
    // Frames of mono history the spectrum can read back, a power of two: the engine sizes
    // it from its device's period and latency once the device is open.
    std::size_t historyFrames = 8192;
    // The station's memory: the last this long of its packets, in at most this many bytes.
    std::chrono::milliseconds memorySpan = std::chrono::minutes(30);
    std::size_t memoryBytes = std::size_t{32} << 20;
    // Reader thread, once ended() turned true; must not block. Empty: nobody is told.
    std::function<void()> onEnded;
};

// Reader thread: the state of reconnecting after a loss.
struct TReconnect {
    using TClock = std::chrono::steady_clock;
    TClock::time_point lostAt;
    std::chrono::milliseconds wait{0}; // before the last attempt
    int attempts = 0;                  // since the loss
    // The time the desktop said there was no network after the audio ran out, and its
    // running total (TNetworkState::downNsUpTo) when it was last looked at.
    std::chrono::nanoseconds offline{0};
    std::int64_t downSeenNs = 0;
};

class TStream : public std::enable_shared_from_this<TStream>,
                private IConnectorOwner,
                private IDecoderOwner {
public:
    // 2^18 frames = 5.9 s of audio: rides out a reader starved by a busy machine.
    static constexpr std::size_t kRingFrames = std::size_t{1} << 18;
    static_assert((kRingFrames & (kRingFrames - 1)) == 0, "the ring indexes with a mask");
    // Buffered before the open returns: 0.5 s, well past one device period.
    static constexpr std::size_t kPrebufferFrames = 22050;
    // Frames of room the reader wants before it decodes the next packet (one big AAC frame
    // after resampling is under 4096 frames).
    static constexpr std::size_t kReaderChunkFrames = 8192;

    // Make it with std::make_shared: the reader keeps a share of it. `engineAbort` stops
    // every open and read of the engine at once (BASS_Free); `network` is what the desktop
    // says of the network.
    TStream(std::string url, TStreamOptions options,
            std::shared_ptr<const std::atomic<bool>> engineAbort,
            std::shared_ptr<const TNetworkState> network);
    ~TStream();
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Caller's thread: starts the reader and blocks until the stream can play (true) or
    // has failed, was stopped or ran past the open deadline (false). Call once.
    bool open();
    // Any thread: makes the reader (and a running open) give up soon. Never blocks.
    void requestStop();
    // Any thread: from the next packet on, what the station sends also goes to `recorder`
    // (nullptr: to none). Returns the recorder it replaces, which the caller stops and
    // lets go of off the reader and device threads.
    std::shared_ptr<TRecorder> setRecorder(std::shared_ptr<TRecorder> recorder);
    std::shared_ptr<TRecorder> recorder() const;
    const std::string& url() const { return FUrl; }

    // Any thread: what is buffered is stale (the machine slept, the process was stopped):
    // the device drops it, and the reader drops what it holds and connects again at once,
    // to the station's live audio. Never blocks.
    void dropStale();
    // Any thread: the desktop says the network is back (after the state was set): a reader
    // waiting to connect again tries at once, and an attempt that has had no answer yet
    // starts afresh. Never blocks for long.
    void networkBack();
    // Not on the reader: asks the reader to stop and waits for it until `giveUpAt`. False
    // when it was left behind, still inside a call, to end and free the stream by itself.
    // Call once, before letting go of the stream.
    bool finish(std::chrono::steady_clock::time_point giveUpAt);

    // --- device thread only
    // Pops up to `frames` frames into `stereo` (the rest zeroed), records the mono mix in
    // the history at `deviceFrame` onwards and updates the play counters and flags.
    void render(float* stereo, std::size_t frames, std::uint64_t deviceFrame) {
        FPlayHead.render(stereo, frames, deviceFrame);
    }

    // --- any thread
    bool ended() const { return FEnded.load(std::memory_order_acquire); }
    bool drained() const { return FPlayHead.drained(); }
    bool starved() const { return FPlayHead.starved(); }
    std::uint64_t streamBytes() const { return FStreamBytes.load(std::memory_order_relaxed); }
    std::uint64_t playedFrames() const { return FPlayHead.playedFrames(); }
    std::uint64_t starvedPeriods() const { return FPlayHead.starvedPeriods(); }
    std::uint64_t decodeErrors() const { return FDecodeErrors.load(std::memory_order_relaxed); }
    // Set before ended() turns true.
    TEndReason endReason() const { return FEndReason.load(std::memory_order_acquire); }
    // Connections lost and made again while playing; whether it is connecting again now.
    std::uint64_t reconnects() const { return FReconnects.load(std::memory_order_relaxed); }
    bool reconnecting() const { return FReconnecting.load(std::memory_order_relaxed); }
    // Of the reconnects: joined where the old connection left off; with a fresh decoder.
    std::uint64_t seamlessJoins() const { return FSeamlessJoins.load(std::memory_order_relaxed); }
    std::uint64_t freshJoins() const { return FFreshJoins.load(std::memory_order_relaxed); }
    std::uint64_t staleDrops() const { return FStaleDrops.load(std::memory_order_relaxed); }
    std::size_t bufferedFrames() const { return FRing.availableFrames(); }
    // The newest station title that arrived (UTF-8), heard or not.
    std::string title() const {
        std::lock_guard lock(FArrivedLock);
        return FArrived;
    }
    // The title of the audio at stream frame `heardFrame` (frames played minus what the
    // device still holds); nullopt before the first title is heard.
    std::optional<std::string> heardTitle(std::uint64_t heardFrame) {
        // The titles are stamped in ring frames, which count the stale ones dropped too.
        return FTitles.heard(heardFrame + FPlayHead.skippedFrames());
    }
    // Its station's memory: the play time and bytes it holds, and the play time of the
    // packets after the reader's play cursor (read, not yet decoded).
    std::int64_t memorySpanUs() const { return FMemorySpanUs.load(std::memory_order_relaxed); }
    std::size_t memoryBytes() const { return FMemoryBytes.load(std::memory_order_relaxed); }
    std::int64_t unplayedUs() const { return FUnplayedUs.load(std::memory_order_relaxed); }
    // Not while the device thread renders the stream (it is out of the mix): the next
    // render goes on from stream frame `playedFrame`, what was handed out after it played
    // again (TPlayHead::rewindTo).
    void rewindTo(std::uint64_t playedFrame) { FPlayHead.rewindTo(playedFrame); }
    // Any thread: the listener's place moves by `offsetUs` of play time (back when less
    // than 0) within what the memory holds in the decoder's format (across fresh joins of
    // the same format, whose seams fade as they did live), never past live;
    // or to live (`toLive`: the newest packets, less a live join's few seconds of
    // buffer). `heldUs`: the play time between the ring and the ear. The reader takes it
    // up at its next step: the ring's audio goes with a fade, and a fresh decode begins
    // at the new place. Never blocks.
    void seek(std::int64_t offsetUs, bool toLive, std::int64_t heldUs);
    // Of the memory, the play time the listener can be taken back over: the packets in the
    // current decoder's format.
    std::int64_t seekableUs() const { return FSeekableUs.load(std::memory_order_relaxed); }
    // Any thread: the title heard (the play time `heldUs` before the ring's end) goes to
    // `recorder` from its first packet, taken from the memory, to the next title's, read
    // as it comes; then the recorder is stopped. A title that went on across a fresh join
    // is saved from its start as well, the audio the join missed missing from the file as
    // it was from what was heard. A title whose start the memory no longer holds (or a
    // stream that ends first) stops it at once. Never blocks.
    void saveSong(std::shared_ptr<TRecorder> recorder, std::int64_t heldUs);
    // Whether the title about to be heard has its start in the memory (for this decoder).
    bool songSavable() const { return FSongSavable.load(std::memory_order_relaxed); }
    // Times a pause outlasted the memory and the stream went on from its oldest packet.
    std::uint64_t memoryOverruns() const { return FOverruns.load(std::memory_order_relaxed); }
    // The play time those overruns let go unheard, counted once the listener is past them:
    // by stream frame `heardFrame` (as heardTitle's).
    std::int64_t skippedHeardUs(std::uint64_t heardFrame) const;
    // The spectrum's history (TPlayHead::history, TPlayHead::growHistory).
    bool history(std::uint64_t endFrame, float* out, std::size_t count) const {
        return FPlayHead.history(endFrame, out, count);
    }
    bool growHistory(std::size_t frames) { return FPlayHead.growHistory(frames); }

private:
    enum class TOpenState : std::uint8_t { osOpening, osReady, osFailed };

    void readerMain();
    // Reader thread, after a connection ended: waits for the next attempt. False when the
    // stream is to end instead: stopped, ended on purpose, refused by the server for good,
    // or its audio ran out longer than the reconnect limit ago.
    bool waitToReconnect(TReconnect& r);
    // The demuxer and decoder for the audio on d's connection, and its first title.
    bool openDemuxer(TDecoder& d);
    // How long a playing stream's connection may send nothing before it counts as lost.
    std::chrono::nanoseconds stallLimit() const;
    // Reader thread, the connection of a playing stream lost: connects again (on the
    // reconnect schedule) and joins the new answer to the old one. True when the decoder
    // goes on seamlessly; false when it cannot (FHandover then holds the new connection,
    // for a fresh decoder) or the stream is to end (FGaveUp).
    bool rejoin(TDecoder& d);
    // Reader thread: the next audio starts a new decoder; the join fades.
    void markJoin();
    void readLoop(TDecoder& d);
    // Reader thread, a connection made: the memory's packets of this decoder begin. Those
    // the listener has not heard yet play on in it when they are in its format (`goesOn`:
    // a reconnect that is not stale), else it starts at the newest.
    void beginSource(TDecoder& d, bool goesOn);
    // Reader thread, while no packet can be read (a connection is being made again): the
    // listener goes on hearing the memory, seeks and saves are taken up. Not while the
    // stream is to end or start over.
    void feedMemory();
    // Reader thread: after the connection's end, what the memory still holds for this
    // decoder, then what the decoder and resampler hold.
    void playOut(TDecoder& d);
    // Reader thread: what the decoder's conversion came to; false when the stream is to end.
    bool converted(TDecoder::TConvert result);
    bool waitForRoom();
    void pollTitle(TDecoder& d);
    // Reader thread: keeps the packet just read in the memory, with the title that came
    // with it, and lets the play cursor follow if the memory let its packet go.
    void keepPacket(TDecoder& d);
    // Reader thread: decodes the packet at the play cursor into the ring; false when the
    // stream is to end (or the open fails).
    bool playStored(TDecoder& d);
    // Reader thread: a packet or frame the decoder rejected (common when joining
    // mid-stream) is skipped; true when the open is to fail instead: not audio of the kind
    // it claims.
    bool decodeFailsTheOpen();
    // Reader thread: the decode starts afresh at `seq`, primed by the few packets of its
    // source before it (from `first` on).
    void decodeFrom(std::uint64_t seq, std::uint64_t first);
    // The format the packets of `source` are in; nullptr when the memory holds none of it.
    const TRecordSource* formatOf(std::uint32_t source) const;
    void publishMemory();
    // Reader thread: a seek asked for (seek()), taken up.
    void takeSeek(TDecoder& d);
    // Reader thread: the packet at the ear, `heldUs` of play time before the ring's end.
    std::uint64_t earSeq(std::int64_t heldUs) const;
    // Reader thread: where the title in effect at `seq` began in this decoder's packets;
    // nullopt when the memory does not hold its start.
    std::optional<std::uint64_t> titleStart(std::uint64_t seq) const;
    // Reader thread: a song to save (saveSong()), taken up; and the end of one.
    void takeSave();
    void endSave();
    // Reader thread: hands the packet just read to the recorder, if one is set.
    void recordPacket(TDecoder& d);
    void setOpenState(TOpenState state);
    bool markReadyIfBuffered(bool atEnd); // true once ready
    bool pastOpenDeadline() const;        // not ready and the open's time is up
    // Reader thread: ends the stream for `reason`; an open still waiting fails.
    void endOnPurpose(TEndReason reason);

    // --- IConnectorOwner, reader thread
    bool stopRequested() const override;
    bool endedOnPurpose() const override;
    bool staleWanted() const override { return FRejoinNow.load(std::memory_order_acquire); }
    void abused() override { endOnPurpose(TEndReason::erAbuse); }
    bool pauseUnlessStopped(std::chrono::milliseconds wait) override;
    bool abandonUnanswered(std::chrono::nanoseconds unansweredFor) const override;
    // --- IDecoderOwner, reader thread
    // The station's bytes, from the connection or what a rejoin kept of a new one's answer.
    int readStation(TDecoder& d, std::uint8_t* buffer, int size) override;
    // Waits for room as long as the stream plays.
    bool pushAudio(const float* stereo, std::size_t frames) override;

    // --- immutable
    const std::string FUrl;
    const TStreamOptions FOptions;
    const std::shared_ptr<const std::atomic<bool>> FEngineAbort;
    const std::shared_ptr<const TNetworkState> FNetwork;

    // --- reader thread only; made before, and gone after, every connection of the stream
    // (they point back at it)
    TStationConnector FConnector;

    // --- any thread
    std::atomic<bool> FStop{false};
    // dropStale() asked the reader to connect again; it clears it when it does.
    std::atomic<bool> FRejoinNow{false};

    // --- guarded by FRecorderLock; FRecorderSet tells the reader to look
    mutable std::mutex FRecorderLock;
    std::shared_ptr<TRecorder> FRecorder;
    std::atomic<bool> FRecorderSet{false};
    // Reader only: the recorder the packets go to, and whether the next packet begins a
    // source for it (a new decoder, or a recorder that joined mid-stream).
    std::shared_ptr<TRecorder> FRecording;
    bool FRecordBegins = true;

    // --- guarded by FStateLock; FStateCv wakes the open and a reader waiting for room
    mutable std::mutex FStateLock;
    std::condition_variable FStateCv;
    TOpenState FOpenState = TOpenState::osOpening;
    bool FReaderDone = false; // the reader has returned from readerMain

    // --- written by the reader thread
    TSpscRing FRing{kRingFrames};
    bool FReady = false; // reader only: the open has been told the stream can play
    std::atomic<std::uint64_t> FReconnects{0};
    std::atomic<std::uint64_t> FSeamlessJoins{0};
    std::atomic<std::uint64_t> FFreshJoins{0};
    std::atomic<std::uint64_t> FStaleDrops{0};
    std::atomic<bool> FReconnecting{false};
    // Reader only: a new connection that could not be joined seamlessly, for the next
    // decoder; and whether the last rejoin gave the stream up.
    std::unique_ptr<TConnection> FHandover;
    bool FGaveUp = false;
    // Reader only: the desktop's count of the network's returns when the running (or last)
    // reconnect attempt began; another count means it came back since.
    std::uint64_t FReturnsSeen = 0;
    std::atomic<bool> FEnded{false};
    std::atomic<TEndReason> FEndReason{TEndReason::erNone};
    std::atomic<std::uint64_t> FStreamBytes{0};
    std::atomic<std::uint64_t> FDecodeErrors{0};
    TTitleQueue FTitles; // stamped with the ring's frames pushed; locks by itself
    // The newest title that arrived (pollTitle), heard or not.
    mutable std::mutex FArrivedLock;
    std::string FArrived;

    // --- reader thread only: the station's memory, the decoder source of the packets
    // read now, the next packet to decode, and a title that arrived for the next packet
    TStationMemory FMemory;
    std::uint32_t FSource = 0;
    // The formats of the sources the memory may hold, oldest first.
    std::deque<std::pair<std::uint32_t, TRecordSource>> FSources;
    // The source of the packets the decoder was last given: another one begins a join.
    std::uint32_t FDecoding = 0;
    // The decoder playing the memory, while its read loop runs.
    TDecoder* FPlayer = nullptr;
    std::uint64_t FPlaySeq = 0;
    bool FCursorJumped = false; // the memory let the play cursor's packet go
    std::optional<std::string> FTitleDue;
    // A new decoder's first packet is to be kept: a title with it began before the join.
    bool FTitleJoined = false;
    // Its figures, for any thread.
    std::atomic<std::int64_t> FMemorySpanUs{0};
    std::atomic<std::size_t> FMemoryBytes{0};
    std::atomic<std::int64_t> FUnplayedUs{0};
    std::atomic<std::int64_t> FSeekableUs{0};
    std::atomic<std::uint64_t> FOverruns{0};
    // The play time the overruns skipped, in all, and where in the ring each began (ring
    // frame, the total by then); the oldest go once heard.
    mutable std::mutex FSkipsLock;
    mutable std::deque<std::pair<std::uint64_t, std::int64_t>> FSkips;
    mutable std::int64_t FSkippedHeardUs = 0;
    std::int64_t FSkippedUs = 0; // reader only
    // The oldest packet in the format of the decoder playing now; packets before the
    // cursor's, decoded only to prime the decoder after a seek (their audio dropped).
    std::uint64_t FSourceFirstSeq = 0;
    std::uint64_t FPrimePackets = 0;
    bool FDiscarding = false; // pushAudio drops what it is given

    // --- a seek asked for: guarded by FSeekLock, FSeekWanted tells the reader to look
    std::mutex FSeekLock;
    struct TSeekAsk {
        std::int64_t offsetUs = 0;
        bool toLive = false;
        std::int64_t heldUs = 0;
    } FSeekAsk;
    std::atomic<bool> FSeekWanted{false};

    // --- a song to save: guarded by FSeekLock as well, FSaveWanted tells the reader
    std::shared_ptr<TRecorder> FSaveAsk;
    std::int64_t FSaveHeldUs = 0;
    std::atomic<bool> FSaveWanted{false};
    // Reader only: the recorder saving a song, its title and the source it was given last.
    std::shared_ptr<TRecorder> FSaving;
    std::string FSavingTitle;
    std::uint32_t FSavingSource = 0;
    std::atomic<bool> FSongSavable{false};

    // The device thread's, apart from what its header says.
    TPlayHead FPlayHead;

    // Started by open(); joined or left behind by finish().
    std::thread FReader;
};

} // namespace kestrova::engine
