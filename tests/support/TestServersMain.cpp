// test_servers start DIR | stop DIR
// Starts the engine tests' servers (Icecast with its mounts, the fault server) in DIR and
// leaves them running for the engine-level suites of a ctest run, which find them through
// KESTROVA_TEST_SERVERS=DIR; or stops them by the PIDs recorded in DIR. Exit status 0 on
// success.
#include "tests/support/TestServers.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using kestrova::enginetest::TTestServers;
    if (argc == 3 && std::strcmp(argv[1], "start") == 0) {
        if (!TTestServers::startShared(argv[2])) {
            return 1;
        }
        std::printf("test servers running in %s\n", argv[2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0) {
        return TTestServers::stopShared(argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: test_servers start|stop DIR\n");
    return 2;
}
