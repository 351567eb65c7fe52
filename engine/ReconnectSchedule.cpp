#include "engine/ReconnectSchedule.h"

#include <algorithm>

namespace kestrova::engine {

namespace {
constexpr auto kReconnectEvery = std::chrono::milliseconds(1000);
constexpr auto kReconnectQuickFor = std::chrono::milliseconds(10000);
constexpr auto kReconnectFirstLongWait = std::chrono::milliseconds(2000);
constexpr auto kReconnectMaxWait = std::chrono::milliseconds(8000);
} // namespace

std::chrono::milliseconds reconnectWait(int attemptsMade, std::chrono::milliseconds sinceLoss,
                                        std::chrono::milliseconds lastWait,
                                        TAttemptFailure lastFailure) {
    if (attemptsMade == 0 || lastFailure == TAttemptFailure::afAbandoned) {
        return std::chrono::milliseconds(0);
    }
    if (sinceLoss < kReconnectQuickFor || lastFailure == TAttemptFailure::afNoNetwork) {
        return kReconnectEvery;
    }
    return std::clamp(lastWait * 2, kReconnectFirstLongWait, kReconnectMaxWait);
}

} // namespace kestrova::engine
