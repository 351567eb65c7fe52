// The stream's memory side: the packets read kept in the station's memory, decoded from
// there into the ring at the play cursor, the seeks within it and the song saved from it.
#include "engine/Stream.h"

#include "engine/Output.h"

#include <algorithm>
#include <utility>

namespace kestrova::engine {

namespace {

// Packets a stream may fail to decode before it is ready. Joining mid-stream costs a few;
// a server sending noise under an audio type produces them by the hundred.
constexpr std::uint64_t kMaxOpenDecodeErrors = 100;
// A seek's decode starts this many packets before its place, their audio dropped: MP3's
// bit reservoir and Opus's pre-roll need the packets before to decode the first right.
constexpr std::uint64_t kPrimePackets = 3;
// Live, for the way back to it: the newest packets less what a live join buffers.
constexpr std::int64_t kLiveLeadUs = 3'000'000;

// Whether one decoder can decode the packets of both: a new connection to the same station
// mostly brings the same codec with the same headers.
bool sameFormat(const TRecordSource& a, const TRecordSource& b) {
    return a.codecId == b.codecId && a.sampleRate == b.sampleRate && a.channels == b.channels &&
           a.extradata == b.extradata && a.timeBaseNum == b.timeBaseNum &&
           a.timeBaseDen == b.timeBaseDen;
}

} // namespace

void TStream::beginSource(TDecoder& d, bool goesOn) {
    TRecordSource format = d.recordSource();
    goesOn = goesOn && !FSources.empty() && sameFormat(FSources.back().second, format);
    ++FSource;
    // The formats of sources the memory let go are no longer needed.
    while (!FSources.empty() && !FMemory.empty() &&
           FSources.front().first < FMemory.at(FMemory.begin()).source) {
        FSources.pop_front();
    }
    if (!goesOn) {
        FSources.clear();
    }
    FSources.emplace_back(FSource, std::move(format));
    if (!goesOn) {
        // What an earlier one left undecoded (stale, or in another format) is not played.
        endSave(); // a song saved ends with its format
        FCursorJumped = false;
        FPrimePackets = 0;
        FPlaySeq = FMemory.end();
        FSourceFirstSeq = FPlaySeq;
        FDecoding = FSource;
        if (FReady) {
            FPlayHead.markJoin(FRing.pushedFrames()); // a reconnect's: the join fades
        }
        return;
    }
    // The packets not heard yet play on in this decoder, primed as after a seek (from
    // where the audio was to begin, should a seek's priming be under way); the new
    // connection's first packet begins a join, faded where it is heard. After a jump the
    // decode starts afresh anyway.
    FDecoding = FSource - 1;
    if (FPlaySeq + FPrimePackets < FMemory.end() && !FCursorJumped) {
        decodeFrom(FPlaySeq + FPrimePackets, std::max(FMemory.begin(), FSourceFirstSeq));
    }
}

void TStream::decodeFrom(std::uint64_t seq, std::uint64_t first) {
    std::uint64_t from = seq;
    while (from > first && seq - from < kPrimePackets &&
           FMemory.at(from - 1).source == FMemory.at(seq).source) {
        --from;
    }
    FPlaySeq = from;
    FPrimePackets = seq - from;
    FDecoding = FMemory.at(from).source;
}

const TRecordSource* TStream::formatOf(std::uint32_t source) const {
    for (const auto& [id, format] : FSources) {
        if (id == source) {
            return &format;
        }
    }
    return nullptr;
}

void TStream::keepPacket(TDecoder& d) {
    TStoredPacket p;
    d.takePacket(p);
    // The memory plays what it holds: a new HLS reader goes on after this packet's segment.
    FConnector.hls().heard();
    p.source = FSource;
    p.title = std::move(FTitleDue);
    FTitleDue.reset();
    p.titleCarried = p.title && FTitleJoined;
    FTitleJoined = false;
    if (FSaving) {
        if (p.title && *p.title != FSavingTitle) {
            endSave(); // the next title: the song is whole
        } else {
            if (p.source != FSavingSource) {
                FSaving->beginSource(FSources.back().second); // the same format: one file
                FSavingSource = p.source;
            }
            FSaving->packet(p.data.data(), p.data.size(), p.pts, p.duration);
        }
    }
    const std::int64_t cursorUs =
        FPlaySeq < FMemory.end() ? FMemory.at(FPlaySeq).atUs : FMemory.endUs();
    FMemory.append(std::move(p));
    if (FPlaySeq < FMemory.begin()) {
        // Paused longer than the memory holds: it goes on from the oldest packet kept.
        FPlaySeq = FMemory.begin();
        FCursorJumped = true;
        FPrimePackets = 0;
        FOverruns.fetch_add(1, std::memory_order_relaxed);
        // The listener is this much less behind once past the jump: stamped where the
        // audio after it will sit in the ring (the pause keeps the ring full meanwhile).
        FSkippedUs += FMemory.at(FPlaySeq).atUs - cursorUs;
        std::lock_guard lock(FSkipsLock);
        if (!FSkips.empty() && FSkips.back().first == FRing.pushedFrames()) {
            FSkips.back().second = FSkippedUs;
        } else {
            FSkips.emplace_back(FRing.pushedFrames(), FSkippedUs);
        }
    }
    publishMemory();
}

std::int64_t TStream::skippedHeardUs(std::uint64_t heardFrame) const {
    // The ring frames count the stale ones dropped too.
    const std::uint64_t ringFrame = heardFrame + FPlayHead.skippedFrames();
    std::lock_guard lock(FSkipsLock);
    while (!FSkips.empty() && FSkips.front().first <= ringFrame) {
        FSkippedHeardUs = FSkips.front().second;
        FSkips.pop_front();
    }
    return FSkippedHeardUs;
}

void TStream::seek(std::int64_t offsetUs, bool toLive, std::int64_t heldUs) {
    {
        std::lock_guard lock(FSeekLock);
        FSeekAsk = {offsetUs, toLive, heldUs};
    }
    FSeekWanted.store(true, std::memory_order_release);
    FStateCv.notify_all();
}

std::uint64_t TStream::earSeq(std::int64_t heldUs) const {
    const std::int64_t cursorUs =
        FPlaySeq < FMemory.end() ? FMemory.at(FPlaySeq).atUs : FMemory.endUs();
    const std::int64_t ringUs =
        static_cast<std::int64_t>(FRing.availableFrames()) * 1'000'000 / kOutputRate;
    return FMemory.seqAt(cursorUs - ringUs - heldUs);
}

std::optional<std::uint64_t> TStream::titleStart(std::uint64_t seq) const {
    const std::uint64_t first = std::max(FMemory.begin(), FSourceFirstSeq);
    if (FMemory.empty() || seq < first) {
        return std::nullopt;
    }
    for (std::uint64_t s = std::min(seq, FMemory.end() - 1) + 1; s-- > first;) {
        const TStoredPacket& p = FMemory.at(s);
        if (!p.title) {
            continue;
        }
        if (!p.titleCarried) {
            return s;
        }
        // A fresh join tells the title again: the same song going on across it began
        // before it. Another one began where the join could not reach.
        const bool joinOfTheSame =
            s > first && FMemory.at(s - 1).source != p.source && FMemory.titleAt(s - 1) == p.title;
        if (!joinOfTheSame) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void TStream::saveSong(std::shared_ptr<TRecorder> recorder, std::int64_t heldUs) {
    {
        std::lock_guard lock(FSeekLock);
        if (FSaveAsk) {
            FSaveAsk->stop();
        }
        FSaveAsk = std::move(recorder);
        FSaveHeldUs = heldUs;
    }
    FSaveWanted.store(true, std::memory_order_release);
}

void TStream::takeSave() {
    std::shared_ptr<TRecorder> r;
    std::int64_t heldUs = 0;
    {
        std::lock_guard lock(FSeekLock);
        r = std::move(FSaveAsk);
        FSaveAsk.reset();
        heldUs = FSaveHeldUs;
        FSaveWanted.store(false, std::memory_order_relaxed);
    }
    if (!r) {
        return;
    }
    endSave();
    const std::optional<std::uint64_t> start = titleStart(earSeq(heldUs));
    if (!start) {
        r->stop();
        return;
    }
    FSavingTitle = *FMemory.at(*start).title;
    FSavingSource = FMemory.at(*start).source;
    r->beginSource(*formatOf(FSavingSource));
    r->title(FSavingTitle);
    FSaving = std::move(r);
    for (std::uint64_t s = *start; s < FMemory.end(); ++s) {
        const TStoredPacket& p = FMemory.at(s);
        if (p.source != FSavingSource) {
            // A fresh join of the same format: the recorder goes on in the same file.
            FSavingSource = p.source;
            FSaving->beginSource(*formatOf(FSavingSource));
        } else if (s > *start && p.title && *p.title != FSavingTitle) {
            endSave();
            return;
        }
        FSaving->packet(p.data.data(), p.data.size(), p.pts, p.duration);
    }
}

void TStream::endSave() {
    if (FSaving) {
        FSaving->stop(); // the engine lets it go, off this thread
        FSaving.reset();
    }
}

void TStream::takeSeek(TDecoder& d) {
    TSeekAsk ask;
    {
        std::lock_guard lock(FSeekLock);
        ask = FSeekAsk;
        FSeekWanted.store(false, std::memory_order_relaxed);
    }
    // Only the packets of this decoder's format can be decoded.
    const std::uint64_t first = std::max(FMemory.begin(), FSourceFirstSeq);
    if (first >= FMemory.end()) {
        return;
    }
    const std::int64_t firstUs = FMemory.at(first).atUs;
    const std::int64_t liveUs = std::max(firstUs, FMemory.endUs() - kLiveLeadUs);
    // The ear: the packet decoded next, less what the ring and the device hold before it.
    const std::int64_t cursorUs =
        FPlaySeq < FMemory.end() ? FMemory.at(FPlaySeq).atUs : FMemory.endUs();
    const std::int64_t ringUs =
        static_cast<std::int64_t>(FRing.availableFrames()) * 1'000'000 / kOutputRate;
    const std::int64_t earUs = cursorUs - ringUs - ask.heldUs;
    const std::int64_t target =
        ask.toLive ? liveUs : std::clamp(earUs + ask.offsetUs, firstUs, liveUs);
    const std::uint64_t seq = std::max(first, FMemory.seqAt(target));
    // What the ring holds goes (the device fades it out); the decode starts afresh a few
    // packets earlier, and the audio begins at the place with a fade in.
    FPlayHead.dropUpTo(FRing.pushedFrames());
    d.restartCodec();
    FCursorJumped = false;
    decodeFrom(seq, first);
    if (std::optional<std::string> title = FMemory.titleAt(seq)) {
        FTitles.push(std::move(*title), FRing.pushedFrames());
    }
    publishMemory();
}

void TStream::publishMemory() {
    FMemorySpanUs.store(FMemory.spanUs(), std::memory_order_relaxed);
    FSeekableUs.store(FMemory.spanFromUs(std::max(FMemory.begin(), FSourceFirstSeq)),
                      std::memory_order_relaxed);
    FSongSavable.store(!FMemory.empty() && titleStart(earSeq(0)).has_value(),
                       std::memory_order_relaxed);
    FMemoryBytes.store(FMemory.bytes(), std::memory_order_relaxed);
    FUnplayedUs.store(FMemory.spanFromUs(FPlaySeq), std::memory_order_relaxed);
}

bool TStream::decodeFailsTheOpen() {
    const std::uint64_t errors = FDecodeErrors.fetch_add(1, std::memory_order_relaxed) + 1;
    if (FReady || errors <= kMaxOpenDecodeErrors) {
        return false;
    }
    setOpenState(TOpenState::osFailed);
    return true;
}

bool TStream::playStored(TDecoder& d) {
    const TStoredPacket& p = FMemory.at(FPlaySeq);
    FDiscarding = FPrimePackets > 0;
    if (FDiscarding) {
        --FPrimePackets; // its audio only primes the decoder
    } else if (FCursorJumped || p.source != FDecoding) {
        // Not the packet after the last one decoded (the memory let those go, or a fresh
        // join begins here): a fresh start, with the join's fade.
        d.restartCodec();
        if (FCursorJumped) {
            markJoin();
        } else {
            FPlayHead.markJoin(FRing.pushedFrames()); // counted when it was connected
        }
        FCursorJumped = false;
        if (std::optional<std::string> title = FMemory.titleAt(FPlaySeq)) {
            FTitles.push(std::move(*title), FRing.pushedFrames());
        }
    } else if (p.title) {
        // Stamped where this packet's audio will sit in the ring: the title is heard once
        // that audio is.
        FTitles.push(*p.title, FRing.pushedFrames());
    }
    FDecoding = p.source;
    ++FPlaySeq;
    const bool sent = d.sendStored(p);
    FUnplayedUs.store(FMemory.spanFromUs(FPlaySeq), std::memory_order_relaxed);
    bool ok = sent || !decodeFailsTheOpen();
    while (sent && ok) {
        const TDecoder::TReceive got = d.receiveFrame();
        if (got == TDecoder::TReceive::rcNone) {
            break;
        }
        if (got == TDecoder::TReceive::rcFailed) {
            ok = !decodeFailsTheOpen();
            break;
        }
        ok = converted(d.pushFrame());
    }
    FDiscarding = false;
    return ok;
}

void TStream::feedMemory() {
    if (!FPlayer) {
        return;
    }
    TDecoder& d = *FPlayer;
    while (!stopRequested() && !endedOnPurpose() && !FRejoinNow.load(std::memory_order_acquire)) {
        if (FSeekWanted.load(std::memory_order_acquire)) {
            takeSeek(d);
        }
        if (FSaveWanted.load(std::memory_order_acquire)) {
            takeSave();
        }
        if (FPlaySeq >= FMemory.end() || FRing.freeFrames() < kReaderChunkFrames ||
            !playStored(d)) {
            return;
        }
    }
}

void TStream::playOut(TDecoder& d) {
    while (FPlaySeq < FMemory.end()) {
        if (FRing.freeFrames() < kReaderChunkFrames) {
            if (!waitForRoom()) {
                return;
            }
            continue;
        }
        if (!playStored(d)) {
            return;
        }
        markReadyIfBuffered(false);
    }
    if (d.sendEnd()) {
        while (d.receiveFrame() == TDecoder::TReceive::rcFrame) {
            if (!converted(d.pushFrame())) {
                return;
            }
        }
    }
    converted(d.flushResampler());
}

} // namespace kestrova::engine
