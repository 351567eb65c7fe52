// gtest main for tests that touch Qt: a QApplication on the offscreen platform
// (unless the caller chose one) and the UI-thread mailbox, both alive for every test.
#include "platform/Mailbox.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::TMailbox mailbox;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
