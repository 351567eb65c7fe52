// A recorder's writer thread: takes the queue's commands in batches and gives each file its
// life (named after the title, opened with the source's headers, written, finished).
#pragma once

#include "engine/RecordQueue.h"

#include <memory>

namespace kestrova::engine {

// The writer thread's body: runs until the owner quits (or abandons it) and the queue is
// empty, then marks the queue's writerDone. Its share of `queue` keeps what it uses alive
// when the owner left it behind. Never throws.
void runRecordWriter(const std::shared_ptr<TRecordQueue>& queue);

} // namespace kestrova::engine
