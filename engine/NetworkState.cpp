#include "engine/NetworkState.h"

#include "engine/Clock.h"

namespace kestrova::engine {

void TNetworkState::set(bool up) {
    std::lock_guard lock(FLock);
    const bool wasDown = FDown.load(std::memory_order_relaxed);
    if (up == !wasDown) {
        return;
    }
    const std::int64_t now = nowNs();
    if (up) {
        FDownTotalNs += now - FDownSinceNs;
        FDown.store(false, std::memory_order_release);
        FReturns.fetch_add(1, std::memory_order_acq_rel);
    } else {
        FDownSinceNs = now;
        FDown.store(true, std::memory_order_release);
    }
}

std::int64_t TNetworkState::downNsUpTo(std::int64_t nowNs) const {
    std::lock_guard lock(FLock);
    const bool downNow = FDown.load(std::memory_order_relaxed);
    return FDownTotalNs + (downNow && nowNs > FDownSinceNs ? nowNs - FDownSinceNs : 0);
}

} // namespace kestrova::engine
