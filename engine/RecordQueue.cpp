// The recorder's bounded queue and its failure state (see the header).
#include "engine/RecordQueue.h"

#include <string>
#include <utility>

namespace kestrova::engine {

void TRecordQueue::fail(const std::string& message) {
    {
        std::lock_guard lock(statusLock);
        if (state != TState::rsFailed) {
            state = TState::rsFailed;
            failure = message;
        }
    }
    dead.store(true, std::memory_order_release);
}

void TRecordQueue::setState(TState next) {
    std::lock_guard lock(statusLock);
    if (state != TState::rsFailed) {
        state = next;
    }
}

void TRecordQueue::push(TRecordCommand&& c, bool urgentCommand) {
    std::unique_lock lock(queueLock);
    if (dead.load(std::memory_order_acquire)) {
        return;
    }
    switch (c.kind) {
    case TRecordCommand::TKind::ckPacket:
        if (!readerHasSource) {
            return;
        }
        break;
    case TRecordCommand::TKind::ckTitle:
        if (c.title == readerTitle) {
            return;
        }
        readerTitle = c.title;
        break;
    case TRecordCommand::TKind::ckSource:
        readerHasSource = true;
        break;
    case TRecordCommand::TKind::ckStop:
        readerHasSource = false;
        readerTitle.clear();
        break;
    }
    const std::size_t cost = c.cost();
    if (cost > options.queueBytes || queuedBytes > options.queueBytes - cost) {
        const std::size_t waiting = queuedBytes;
        urgent = true;
        lock.unlock();
        overflowed.store(true, std::memory_order_release);
        fail("Recording stopped: the disk did not keep up with the station (" +
             std::to_string((waiting + 1023) / 1024) + " KiB waited to be written in " + folder +
             ")");
        queueCv.notify_one();
        return;
    }
    const bool wake = queue.empty() || urgentCommand ||
                      (queuedBytes < kBatchBytes && queuedBytes + cost >= kBatchBytes);
    queue.push_back(std::move(c));
    queuedBytes += cost;
    urgent = urgent || urgentCommand;
    lock.unlock();
    if (wake) {
        queueCv.notify_one();
    }
}

} // namespace kestrova::engine
