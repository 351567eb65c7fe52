// A slow name server inside the test program. The program defines getaddrinfo itself, and
// the dynamic linker binds every library's lookups (FFmpeg's among them) to the program's
// definition before the C library's. A name "<N>s.slow.test" takes N seconds, then
// resolves to 127.0.0.1; every other name goes to the C library's getaddrinfo unchanged.
// The wait cannot be cut short, as a lookup waiting for a name server that does not answer.
#pragma once

#include <string>

namespace kestrova::enginetest {

// "http://<seconds>s.slow.test:<port><path>"
std::string slowHostUrl(int seconds, int port, const std::string& path);

// Lookups of a .slow.test name that have begun, and that have returned, in this process.
int slowLookupsStarted();
int slowLookupsEnded();

} // namespace kestrova::enginetest
