#pragma once
// The stream fuzzer's network guard: linked into the fuzzer, it replaces connect() and
// getaddrinfo() for every library of the process (FFmpeg's http and tcp included). Host
// names are not resolved (only numeric addresses), and a connection goes nowhere but to
// 127.0.0.1 on the port allowed; every other one is refused at once. Until a port is
// allowed, none is.

namespace kestrova::fuzz {

void allowOnlyLoopbackPort(int port);
// Connections refused so far: the fuzzer checks at start that FFmpeg's go through here.
int refusedConnections();

} // namespace kestrova::fuzz
