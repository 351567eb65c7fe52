#pragma once
// A station on 127.0.0.1 for the stream fuzzer: an HTTP server thread inside the fuzzer's
// process that answers every request with a fixed header and a body the fuzzer chose. The
// first request of a round gets the first answer, the next few the second (a playlist's
// entry, or the station asked again after a drop), and any after those a 404: a station
// that plays a few seconds each time it is asked would be asked again for ever. (Not a
// 503, which an HLS segment asks for again, a quarter of a second apart.)
//
// While it exists, the process reaches nothing but this server: every connect() elsewhere
// is refused and host names are not resolved (LoopbackOnly.cpp), so that no byte of an
// input (a playlist entry, an HLS segment, a redirect) ever leaves the machine or reaches
// another program's server on the loopback.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::fuzz {

struct TAnswer {
    int status = 200;
    std::string head; // header lines after the status line, each ending in "\r\n"
    std::string body;
};

class TLoopbackStation {
public:
    static constexpr int kAnswers = 4; // of a round; the others are 404s

    TLoopbackStation(); // listens on an ephemeral port; aborts when it cannot
    ~TLoopbackStation();
    TLoopbackStation(const TLoopbackStation&) = delete;
    TLoopbackStation& operator=(const TLoopbackStation&) = delete;

    int port() const { return FPort; }
    // The answers of the next round. Call only between rounds (no connection open).
    void serve(TAnswer first, TAnswer later);
    // Waits until every connection of the round has been closed by its client and
    // returns the requests it had.
    int endRound();

private:
    void acceptLoop();
    void answer(int fd, int request);

    int FListen = -1;
    int FPort = 0;
    std::thread FAcceptor;

    std::mutex FLock;
    std::condition_variable FIdle;
    TAnswer FFirst;
    TAnswer FLater;
    int FRequests = 0;                   // of this round
    int FOpen = 0;                       // connections still being answered
    std::vector<std::thread> FAnswering; // of this round, one per connection
    bool FQuit = false;
};

} // namespace kestrova::fuzz
