// The engine tests run against real servers that this program starts once.
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kestrova::enginetest::TTestServers);
    return RUN_ALL_TESTS();
}
