// The station's bytes as the decoder reads them, and a new connection's answer read for the
// join: what a rejoin kept of it first, then the connection; the answer until its burst is
// over and the place where it goes on after what was received is found.
#include "engine/StationConnector.h"

#include "engine/Clock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrova::engine {

namespace {

// A new connection's answer is read for the join until it is decided, or its burst is
// taken to be over: no byte for kBurstQuiet after one came, this much has come, a second
// has passed since its first byte, or kJoinReadLimit since the connection. (Deciding early
// costs no repeat: an answer that began inside what was received is found there.)
constexpr std::size_t kJoinAnswerBytes = 256 * 1024;
constexpr auto kBurstQuiet = std::chrono::milliseconds(300);
constexpr auto kBurstLimit = std::chrono::milliseconds(1000);
constexpr auto kJoinReadLimit = std::chrono::milliseconds(3000);
// A burst comes as fast as the link carries it, the live stream after it at its own rate:
// once the last kTrickleWindow brought less than 1/kTrickleShare of the answer, its burst
// is over. (Only while the answer is shorter than the bytes it is compared with: a burst
// that reaches back past all of them comes at full speed until it is all there.)
constexpr auto kTrickleWindow = std::chrono::milliseconds(100);
// An answer that sent nothing for this long after its last byte brings no more for now (a
// server that stalls there each time); an intro may pause a moment before its stream.
constexpr auto kAnswerStalled = std::chrono::milliseconds(1000);
constexpr std::size_t kTrickleShare = 8;

std::int64_t toNs(std::chrono::nanoseconds d) {
    return d.count();
}

} // namespace

void TStationConnector::continueIcyChecksOn(const TConnection& c) {
    FIcyIo = c.io;
}

int TStationConnector::readKept(TConnection& c, std::uint8_t* buffer, int size) {
    if (c.pendingAt >= c.pending.size()) {
        return 0;
    }
    const auto n = std::min(static_cast<std::size_t>(size), c.pending.size() - c.pendingAt);
    std::memcpy(buffer, c.pending.data() + c.pendingAt, n);
    c.pendingAt += n;
    if (c.pendingAt == c.pending.size()) {
        std::vector<std::uint8_t>().swap(c.pending);
        c.pendingAt = 0;
    }
    FTail.append(buffer, n);
    return static_cast<int>(n);
}

int TStationConnector::readStation(TConnection& c, std::uint8_t* buffer, int size,
                                   std::chrono::nanoseconds limit) {
    const int n = readConnection(c, buffer, size, limit);
    if (n > 0) {
        FTail.append(buffer, static_cast<std::size_t>(n));
        FUnheardBytes = 0;
    }
    return n;
}

int TStationConnector::readConnection(TConnection& c, std::uint8_t* buffer, int size,
                                      std::chrono::nanoseconds limit) {
    FStallDeadlineNs = limit.count() > 0 ? nowNs() + toNs(limit) : 0;
    FInterruptForRejoin = true;
    const int n = avio_read_partial(c.io, buffer, size);
    FInterruptForRejoin = false;
    FStallDeadlineNs = 0;
    return n;
}

TJoin TStationConnector::readJoin(TConnection& c, TFraming framing) {
    FTail.keepStart();
    std::vector<std::uint8_t> answer;
    const std::int64_t start = nowNs();
    std::int64_t firstByte = 0;
    std::int64_t lastByte = 0;
    bool ended = false;
    std::deque<std::pair<std::int64_t, std::size_t>> arrivals; // (time, answer's size then)
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
        const std::int64_t now = nowNs();
        // The bytes came over the last kTrickleWindow, once the answer is that old.
        while (arrivals.size() > 1 && now - arrivals[1].first >= toNs(kTrickleWindow)) {
            arrivals.pop_front();
        }
        const bool trickling =
            !arrivals.empty() && now - arrivals.front().first >= toNs(kTrickleWindow) &&
            (answer.size() - arrivals.front().second) * kTrickleShare < answer.size() &&
            answer.size() < FTail.bytes().size();
        const bool complete = ended || trickling || answer.size() >= kJoinAnswerBytes ||
                              (lastByte != 0 && now - lastByte >= toNs(kBurstQuiet)) ||
                              (firstByte != 0 && now - firstByte >= toNs(kBurstLimit)) ||
                              now - start >= toNs(kJoinReadLimit);
        // Nothing for a while after bytes came: the answer holds all it will bring now.
        const bool over = ended || (lastByte != 0 && now - lastByte >= toNs(kAnswerStalled));
        const TJoin join = findJoin(framing, {FTail.bytes(), FTail.start(), FUnheardBytes}, answer,
                                    complete || over, over);
        if (join.kind != TJoin::TKind::jkUndecided) {
            // A seamless join keeps what follows the place; a fresh one also the header
            // pages before it.
            c.pending.assign(answer.begin(),
                             answer.begin() + static_cast<std::ptrdiff_t>(join.keep));
            c.pending.insert(c.pending.end(),
                             answer.begin() + static_cast<std::ptrdiff_t>(join.from), answer.end());
            const std::size_t unheard = join.from - join.keep;
            FUnheardBytes = join.from < answer.size() ? 0 : FUnheardBytes + unheard;
            return join;
        }
        if (ended) {
            return join;
        }
        // Short reads: a pause in the answer says its burst is over.
        const int n = readConnection(c, chunk.data(), static_cast<int>(chunk.size()),
                                     lastByte != 0 ? kBurstQuiet : kJoinReadLimit);
        if (n > 0) {
            answer.insert(answer.end(), chunk.begin(), chunk.begin() + n);
            lastByte = nowNs();
            firstByte = firstByte != 0 ? firstByte : lastByte;
            arrivals.emplace_back(lastByte, answer.size());
            continue;
        }
        if (n == AVERROR_EXIT && !FOwner.stopRequested() && !FOwner.staleWanted() &&
            nowNs() <= FDeadlineNs.load(std::memory_order_relaxed)) {
            // Our own pause, not the connection's end: the context may read on.
            c.io->eof_reached = 0;
            c.io->error = 0;
            continue;
        }
        if (answer.empty() || FOwner.stopRequested() || FOwner.staleWanted()) {
            return TJoin{};
        }
        // The answer ended (the server closes after what it had, as one serving a file
        // does): what came is all there is to decide on.
        ended = true;
    }
}

} // namespace kestrova::engine
