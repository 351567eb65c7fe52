// The way back after a lost connection: when a playing stream's connection counts as lost,
// the wait for the next attempt on the reconnect schedule, and the rejoin of the new answer
// to the old one, while the listener goes on hearing what is buffered and remembered.
#include "engine/Stream.h"

#include "engine/Clock.h"
#include "engine/Output.h"
#include "engine/ReconnectSchedule.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

namespace kestrova::engine {

namespace {

// A playing stream's connection that sends nothing for this long counts as lost, so that
// it is made again while the buffer still plays: what is buffered less this margin for the
// new connection, never less than the floor (a slow station's blocks come a second
// apart), never more than the read time-out.
constexpr auto kStallMargin = std::chrono::milliseconds(2500);
constexpr auto kStallFloor = std::chrono::milliseconds(2000);
// A reconnect attempt whose address has not answered for this long (a SYN lost to a bad
// link waits for TCP's retransmits: 1 s, then 3 s, then 7 s) is abandoned for a new one.
// Long enough for any server that answers at all across a sound link.
constexpr auto kAbandonUnansweredAfter = std::chrono::milliseconds(2000);
// While the desktop says there is no network, the reconnect limit waits, up to this long.
constexpr auto kOfflineAllowance = std::chrono::minutes(30);
} // namespace

bool TStream::abandonUnanswered(std::chrono::nanoseconds unansweredFor) const {
    // Only a reconnect's attempts: an open has one, and its deadline.
    if (!FReconnecting.load(std::memory_order_relaxed)) {
        return false;
    }
    // While the desktop says there is no network, no new attempt could start sooner.
    return FNetwork->returns() != FReturnsSeen ||
           (!FNetwork->down() && unansweredFor >= kAbandonUnansweredAfter);
}

bool TStream::waitToReconnect(TReconnect& r) {
    using TClock = TReconnect::TClock;
    if (stopRequested() || FEndReason.load(std::memory_order_acquire) != TEndReason::erNone ||
        FConnector.goneForGood()) {
        return false;
    }
    FReconnecting.store(true, std::memory_order_relaxed);
    const auto now = TClock::now();
    if (r.attempts == 0) {
        r.lostAt = now;
        r.downSeenNs = FNetwork->downNsUpTo(nowNs());
    }
    const TAttemptFailure failure =
        FNetwork->down() ? TAttemptFailure::afOffline : FConnector.lastFailure();
    r.wait = reconnectWait(r.attempts,
                           std::chrono::duration_cast<std::chrono::milliseconds>(now - r.lostAt),
                           r.wait, failure);
    const auto attemptNow = [this, &r] {
        ++r.attempts;
        FReturnsSeen = FNetwork->returns();
        return true;
    };
    if (r.attempts == 0) {
        return attemptNow(); // the first attempt goes at once, while the buffer still plays
    }
    const auto next = now + r.wait;
    // The limit counts from when the audio ran out, not from the loss: a well-filled buffer
    // bridges part of the gap by itself. Until then, it is when the buffer will run out.
    // While the desktop says there is no network, it does not run.
    std::unique_lock lock(FStateLock);
    for (;;) {
        // The listener behind live hears the memory meanwhile (not under the lock: the
        // ring's pushes take it).
        lock.unlock();
        feedMemory();
        lock.lock();
        const auto t = TClock::now();
        const auto dry =
            starved()
                ? TClock::time_point(std::chrono::nanoseconds(FPlayHead.dryAtNs()))
                : t + std::chrono::microseconds(FRing.availableFrames() * 1'000'000 / kOutputRate);
        const std::int64_t downNs = FNetwork->downNsUpTo(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        if (t > dry) {
            r.offline += std::min<std::chrono::nanoseconds>(
                std::chrono::nanoseconds(downNs - r.downSeenNs), t - dry);
        }
        r.downSeenNs = downNs;
        const auto limit = FOptions.limits.reconnectLimit +
                           std::min<std::chrono::nanoseconds>(r.offline, kOfflineAllowance);
        if (t - dry >= limit) {
            return false;
        }
        if (t >= next) {
            break;
        }
        // Short steps: the audio may run out meanwhile.
        const auto until = std::min({next, dry + limit, t + std::chrono::milliseconds(100)});
        if (FStateCv.wait_until(lock, until, [this] {
                return stopRequested() || FRejoinNow.load(std::memory_order_acquire) ||
                       FNetwork->returns() != FReturnsSeen;
            })) {
            if (stopRequested()) {
                return false;
            }
            break; // stale, or the network is back: the live station is wanted now
        }
    }
    return attemptNow();
}

int TStream::readStation(TDecoder& d, std::uint8_t* buffer, int size) {
    for (;;) {
        TConnection& c = d.connection();
        if (const int kept = FConnector.readKept(c, buffer, size); kept > 0) {
            return kept;
        }
        if (stopRequested()) {
            return AVERROR_EXIT;
        }
        const int n = FConnector.readStation(c, buffer, size,
                                             FReady ? stallLimit() : std::chrono::nanoseconds(0));
        if (n > 0) {
            return n;
        }
        // Lost. While the open runs, that fails it; a stale stream starts over, live.
        if (stopRequested() || !FReady || FRejoinNow.load(std::memory_order_acquire)) {
            d.endInput();
            return n < 0 ? n : AVERROR_EOF;
        }
        if (!rejoin(d)) {
            d.endInput();
            return AVERROR_EOF; // a fresh decoder follows, or the stream ends
        }
    }
}

std::chrono::nanoseconds TStream::stallLimit() const {
    const std::chrono::nanoseconds buffered(static_cast<std::int64_t>(FRing.availableFrames()) *
                                            1'000'000'000 / kOutputRate);
    // Not std::clamp: a read time-out below the floor (tests shorten it) must win, and
    // clamp's bounds may not cross.
    return std::min<std::chrono::nanoseconds>(
        std::max<std::chrono::nanoseconds>(buffered - kStallMargin, kStallFloor),
        FOptions.limits.readTimeout);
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
        feedMemory();
        auto next = std::make_unique<TConnection>(&FConnector);
        if (!FConnector.connect(*next, [] { return true; })) {
            continue;
        }
        feedMemory();
        FReconnects.fetch_add(1, std::memory_order_relaxed);
        FReconnecting.store(false, std::memory_order_relaxed);
        // Another entry of a playlist, another format: nothing to join.
        if (!d.framing() || next->format != d.connection().format ||
            next->url != d.connection().url) {
            FHandover = std::move(next);
            return false;
        }
        const TJoin join = FConnector.readJoin(*next, *d.framing());
        if (join.kind == TJoin::TKind::jkUndecided) {
            if (stopRequested() || FRejoinNow.load(std::memory_order_acquire)) {
                return false;
            }
            FReconnecting.store(true, std::memory_order_relaxed);
            continue; // that connection broke as well
        }
        FConnector.setDeadlineIn(FOptions.limits.readTimeout);
        if (join.kind == TJoin::TKind::jkSeamless) {
            d.connection().take(*next);
            // take() closed the old one, which was checked
            FConnector.continueIcyChecksOn(d.connection());
            FSeamlessJoins.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        FHandover = std::move(next);
        return false;
    }
}

} // namespace kestrova::engine
