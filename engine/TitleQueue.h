// The station titles of one stream, each stamped with the stream position where it
// arrived, so that the title handed out is the one being heard, not the one just read:
// a title arrives with the audio that follows it, and that audio waits in the ring and
// the device's buffer for seconds before anyone hears it.
//
// Positions are frames of the 44100 Hz output: the reader stamps a title with the frames
// it has pushed into the ring so far; the caller asks with the frames heard so far.
// Bounded: at most kMaxPending titles wait to be heard; past that the two oldest of them
// merge (the newer text at the older stamp), so a server that sends titles faster than
// they play costs no memory and the newest title is never lost.
//
// Thread-safe: the reader pushes, the user-interface thread asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::engine {

class TTitleQueue {
public:
    static constexpr std::size_t kMaxPending = 8;

    // A title (UTF-8, "" for an empty one) that arrived at stream frame `atFrame`. One equal
    // to the newest is no change and is dropped.
    void push(std::string title, std::uint64_t atFrame);
    // The newest title stamped at or before `heardFrame`; nullopt while none has been heard.
    // Titles older than it are forgotten.
    std::optional<std::string> heard(std::uint64_t heardFrame);
    // The newest title that arrived, heard or not; "" before any.
    std::string newest() const;

private:
    struct TEntry {
        std::string title;
        std::uint64_t atFrame = 0;
        bool heard = false; // handed out once: it stays, should the ear's count go back
    };
    mutable std::mutex FLock;
    // --- guarded by FLock. Stamps ascending; the front is the title heard last (once
    // one has been), the rest wait.
    std::deque<TEntry> FEntries;
};

} // namespace kestrova::engine
