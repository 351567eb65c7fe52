#include "engine/TitleQueue.h"

namespace kestrova::engine {

void TTitleQueue::push(std::string title, std::uint64_t atFrame) {
    std::lock_guard lock(FLock);
    if (!FEntries.empty() && FEntries.back().title == title) {
        return;
    }
    // A stamp never goes back (the ring's count only grows), but a caller's clock is no
    // reason to break the order the lookups rely on.
    if (!FEntries.empty() && atFrame < FEntries.back().atFrame) {
        atFrame = FEntries.back().atFrame;
    }
    FEntries.push_back({std::move(title), atFrame});
    // The front may be the title heard now: the waiting ones are the rest.
    if (FEntries.size() > kMaxPending + 1) {
        FEntries[2].atFrame = FEntries[1].atFrame;
        FEntries.erase(FEntries.begin() + 1);
    }
}

std::optional<std::string> TTitleQueue::heard(std::uint64_t heardFrame) {
    std::lock_guard lock(FLock);
    while (FEntries.size() > 1 && FEntries[1].atFrame <= heardFrame) {
        FEntries.pop_front();
    }
    // The count of frames heard goes back a little when the device reopens with another
    // latency: what was heard stays heard.
    if (FEntries.empty() || (FEntries.front().atFrame > heardFrame && !FEntries.front().heard)) {
        return std::nullopt;
    }
    FEntries.front().heard = true;
    return FEntries.front().title;
}

std::string TTitleQueue::newest() const {
    std::lock_guard lock(FLock);
    return FEntries.empty() ? std::string() : FEntries.back().title;
}

} // namespace kestrova::engine
