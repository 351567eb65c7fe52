// A network of the test program's own: a user and network namespace it enters at its start,
// before it has threads, with a loopback of its own that the servers it starts and the
// engine share, and nothing else. Faults on that loopback (nftables rules on one port) reach
// no other program of the machine. The program keeps its user (the ordinary test user) and
// its children get no privilege: only nft, which sets the rules, gets CAP_NET_ADMIN over
// the namespace.
#pragma once

#include <string>

namespace kestrova::enginetest {

// Call first in main. "" once inside, else why not (no user namespaces for this user).
std::string enterOwnNetwork();

// The fault on TCP port `port` of the own loopback, both ways; one at a time.
class TPortFault {
public:
    explicit TPortFault(int port) : FPort(port) {}
    ~TPortFault() { clear(); }
    TPortFault(const TPortFault&) = delete;
    TPortFault& operator=(const TPortFault&) = delete;

    // Every packet lost, as a link that went away without a word.
    bool partition() { return set(""); }
    // Each packet lost at random with this chance, in percent.
    bool loss(int percent);
    // The link sound again.
    bool clear();

private:
    bool set(const std::string& condition);

    const int FPort;
    bool FSet = false;
};

} // namespace kestrova::enginetest
