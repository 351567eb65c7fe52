#include "engine/Stream.h"

#include "engine/Clock.h"
#include "engine/IcyTitle.h"
#include "engine/Output.h"
#include "engine/ThreadNice.h"
#include "platform/StartPriority.h"

#include <algorithm>
#include <utility>

namespace kestrova::engine {

namespace {

// The reader waits for room in the ring in steps of this, checking for a stop between.
constexpr auto kRoomWait = std::chrono::milliseconds(20);
// The open gives its reader this long past the deadline to report the failure itself.
constexpr auto kOpenGrace = std::chrono::milliseconds(250);
} // namespace

TStream::TStream(std::string url, TStreamOptions options,
                 std::shared_ptr<const std::atomic<bool>> engineAbort,
                 std::shared_ptr<const TNetworkState> network)
    : FUrl(std::move(url)), FOptions(options), FEngineAbort(std::move(engineAbort)),
      FNetwork(std::move(network)), FConnector(*this, FUrl, FOptions.wantTitles, FOptions.limits),
      FMemory(std::chrono::duration_cast<std::chrono::microseconds>(FOptions.memorySpan).count(),
              FOptions.memoryBytes),
      FPlayHead(FRing, FRejoinNow, FEnded, FOptions.historyFrames) {}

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
            [self = shared_from_this()] { self->readerMain(); }, "reader");
    } catch (...) { // no thread, or no memory for one
        FEndReason.store(TEndReason::erResources, std::memory_order_release);
        return false;
    }
    std::unique_lock lock(FStateLock);
    // The reader fails its open at the deadline by itself, unless it sits in a call that
    // cannot be interrupted (a host-name lookup): the open does not wait for that.
    FStateCv.wait_until(lock, giveUpAt,
                        [this] { return FOpenState != TOpenState::osOpening || stopRequested(); });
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

bool TStream::endedOnPurpose() const {
    return FEndReason.load(std::memory_order_acquire) != TEndReason::erNone;
}

void TStream::dropStale() {
    FPlayHead.dropUpTo(FRing.pushedFrames());
    FStaleDrops.fetch_add(1, std::memory_order_relaxed);
    FRejoinNow.store(true, std::memory_order_release);
    // Without the lock, so that the device thread may call it: a reader that misses the
    // wake-up sees the flag at its next step (20 ms waiting for room, 100 ms elsewhere).
    FStateCv.notify_all();
}

void TStream::networkBack() {
    {
        // The reader's wait looks at the count under the lock: it cannot miss this.
        std::lock_guard lock(FStateLock);
    }
    FStateCv.notify_all();
}

void TStream::endOnPurpose(TEndReason reason) {
    TEndReason expected = TEndReason::erNone;
    FEndReason.compare_exchange_strong(expected, reason, std::memory_order_acq_rel);
    setOpenState(TOpenState::osFailed); // no effect once ready
}

bool TStream::pastOpenDeadline() const {
    return !FReady && nowNs() > FConnector.deadlineNs();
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
        FConnector.forgetReceived();
        FHandover.reset();
        return true;
    };
    try {
        TReconnect reconnect;
        bool stale = false; // what the memory holds unheard is stale too
        for (;;) {
            stale = takeStale() || stale;
            {
                TDecoder d(FConnector, *this);
                bool ok = false;
                if (FHandover) {
                    // A rejoin's new connection, for a fresh decoder: connected already.
                    d.connection().take(*FHandover);
                    FHandover.reset();
                    ok = openDemuxer(d);
                } else {
                    ok = FConnector.connect(d.connection(), [this, &d] {
                        if (openDemuxer(d)) {
                            return true;
                        }
                        d.closeDemuxer(); // before its connection goes
                        return false;
                    });
                    if (ok && reconnect.attempts > 0) {
                        FReconnects.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                if (ok) {
                    if (FReady) {
                        FFreshJoins.fetch_add(1, std::memory_order_relaxed);
                    }
                    FRecordBegins = true; // a recording goes on in this decoder's format
                    reconnect = TReconnect{};
                    FReconnecting.store(false, std::memory_order_relaxed);
                    beginSource(d, FReady && !stale);
                    stale = false;
                    readLoop(d);
                }
                // FFmpeg's state is freed here, on the thread that used it. A new decoder
                // gets a new demuxer (new Ogg headers, even another codec); the ring and
                // the counters stay.
            }
            if ((stale = takeStale()) && FReady) {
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
    endSave();
    {
        std::lock_guard lock(FSeekLock);
        if (FSaveAsk) {
            FSaveAsk->stop();
            FSaveAsk.reset();
        }
    }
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
    if (FOptions.onEnded) {
        FOptions.onEnded();
    }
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

bool TStream::openDemuxer(TDecoder& d) {
    FTitleJoined = true;
    switch (d.open()) {
    case TDecoder::TOpen::opOpened:
        pollTitle(d);
        return true;
    case TDecoder::TOpen::opRefused:
        endOnPurpose(TEndReason::erRefused);
        return false;
    case TDecoder::TOpen::opFailed:
        break;
    }
    return false;
}

bool TStream::pauseUnlessStopped(std::chrono::milliseconds wait) {
    std::unique_lock lock(FStateLock);
    return !FStateCv.wait_for(lock, wait, [this] { return stopRequested(); });
}

void TStream::readLoop(TDecoder& d) {
    const std::chrono::nanoseconds readTimeout = FOptions.limits.readTimeout;
    bool ready = false;
    // While it reads, a rejoin inside a read goes on playing the memory with it.
    FPlayer = &d;
    struct TPlaying {
        TDecoder*& player;
        ~TPlaying() { player = nullptr; }
    } playing{FPlayer};
    // Every packet read goes into the memory, and is decoded from there whenever the ring
    // has room. While it has none (the listener paused, or the ring is simply full) the
    // station goes on being read into the memory: a station's packets come every few tens
    // of milliseconds, and the ring holds seconds, so one thread does both.
    while (!stopRequested()) {
        if (FSeekWanted.load(std::memory_order_acquire)) {
            takeSeek(d);
        }
        if (FSaveWanted.load(std::memory_order_acquire)) {
            takeSave();
        }
        if (FPlaySeq < FMemory.end() && FRing.freeFrames() >= kReaderChunkFrames) {
            if (!playStored(d)) {
                return;
            }
            ready = markReadyIfBuffered(false);
            continue;
        }
        if (pastOpenDeadline()) {
            setOpenState(TOpenState::osFailed);
            return;
        }
        ready = FReady;
        // Until the stream is ready the open's deadline stands; after that a generous bound
        // per packet: a server sending bytes that never form a packet is as dead as a
        // silent one.
        if (ready) {
            FConnector.setDeadlineIn(readTimeout);
        }
        // (Through readStation, its own reads of the connection may be cut short instead.)
        FConnector.setInterruptForRejoin(!d.readsOwnBuffer());
        const TDecoder::TRead read = d.readPacket();
        FConnector.setInterruptForRejoin(false);
        if (read == TDecoder::TRead::rdAgain) {
            continue; // nothing yet, or a packet of another stream
        }
        if (read == TDecoder::TRead::rdEnded) {
            // AVERROR_EOF, EIO (server closed), ETIMEDOUT (stalled), AVERROR_EXIT (stop or
            // deadline). An open that ran out of time fails, whatever it decoded so far.
            if (!ready && nowNs() > FConnector.deadlineNs()) {
                setOpenState(TOpenState::osFailed);
            }
            break;
        }
        // A resumed HLS reader that had to start with the segment heard last.
        if (FConnector.hls().dropsPacket()) {
            d.dropPacket();
            continue;
        }
        FStreamBytes.fetch_add(d.packetBytes(), std::memory_order_relaxed);
        if (d.titleDue()) {
            pollTitle(d);
        }
        recordPacket(d);
        keepPacket(d);
    }
    if (stopRequested() || FEndReason.load(std::memory_order_acquire) != TEndReason::erNone ||
        FRejoinNow.load(std::memory_order_acquire)) {
        return;
    }
    // A fresh join of the same station: what the memory holds unheard plays on in the
    // next decoder, which reads the new connection meanwhile.
    if (FHandover && FHandover->format == d.connection().format &&
        FHandover->url == d.connection().url) {
        return;
    }
    // Otherwise the listener hears all that it holds for this decoder first.
    playOut(d);
}

bool TStream::converted(TDecoder::TConvert result) {
    switch (result) {
    case TDecoder::TConvert::cvDone:
        return true;
    case TDecoder::TConvert::cvFailed:
        FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
        return true;
    case TDecoder::TConvert::cvRefused:
        endOnPurpose(TEndReason::erRefused);
        return false;
    case TDecoder::TConvert::cvStopped:
        break;
    }
    return false;
}

bool TStream::pushAudio(const float* stereo, std::size_t frames) {
    if (FRejoinNow.load(std::memory_order_acquire)) {
        return false; // stale: the reader starts over with the live station
    }
    if (FDiscarding) {
        return true;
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

// Reader thread: takes the newest title from the ICY block or the stream's comments.
void TStream::pollTitle(TDecoder& d) {
    std::optional<std::string> raw = d.takeTitle(FOptions.wantTitles);
    if (!raw) {
        return;
    }
    // It goes into the memory with the packet read with it, and is heard with that
    // packet's audio. A recording's file ends where the new title's audio begins.
    std::string title = titleToUtf8(*raw);
    if (FRecording) {
        FRecording->title(title);
    }
    {
        std::lock_guard lock(FArrivedLock);
        // The same title again is no change, but a new decoder's first one is told.
        if (title == FArrived && !FTitleJoined) {
            return;
        }
        FArrived = title;
    }
    FTitleDue = std::move(title);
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
        FRecording->beginSource(d.recordSource());
        // Joined mid-stream: the title playing now names the first file.
        if (std::string title = this->title(); !title.empty()) {
            FRecording->title(title);
        }
    }
    const TDecoder::TPacketView p = d.currentPacket();
    FRecording->packet(p.data, p.size, p.pts, p.duration);
}

} // namespace kestrova::engine
