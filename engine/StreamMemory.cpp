// The stream's memory side: the packets read kept in the station's memory, the seeks
// within it and the song saved from it.
#include "engine/Stream.h"

#include "engine/Output.h"

#include <algorithm>
#include <utility>

namespace kestrova::engine {

namespace {

// A seek's decode starts this many packets before its place, their audio dropped: MP3's
// bit reservoir and Opus's pre-roll need the packets before to decode the first right.
constexpr std::uint64_t kPrimePackets = 3;
// Live, for the way back to it: the newest packets less what a live join buffers.
constexpr std::int64_t kLiveLeadUs = 3'000'000;
} // namespace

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
            FSaving->packet(p.data.data(), p.data.size(), p.pts, p.duration);
        }
    }
    FMemory.append(std::move(p));
    if (FPlaySeq < FMemory.begin()) {
        // Paused longer than the memory holds: it goes on from the oldest packet kept.
        FPlaySeq = FMemory.begin();
        FCursorJumped = true;
        FPrimePackets = 0;
        FOverruns.fetch_add(1, std::memory_order_relaxed);
    }
    publishMemory();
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
        if (const TStoredPacket& p = FMemory.at(s); p.title) {
            if (p.titleCarried) {
                return std::nullopt;
            }
            return s;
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

void TStream::takeSave(TDecoder& d) {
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
    r->beginSource(d.recordSource());
    r->title(FSavingTitle);
    FSaving = std::move(r);
    for (std::uint64_t s = *start; s < FMemory.end(); ++s) {
        const TStoredPacket& p = FMemory.at(s);
        if (s > *start && p.title && *p.title != FSavingTitle) {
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
    FPlaySeq = seq - std::min<std::uint64_t>(seq - first, kPrimePackets);
    FPrimePackets = seq - FPlaySeq;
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

} // namespace kestrova::engine
