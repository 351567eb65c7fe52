// The command line: the time scale for tests may stand anywhere and leaves the rest to
// read as it would without it.
#include "app/uCommandLine.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using TAction = TCommandLine::TAction;

TEST(CommandLine, TheTimeScaleLeavesTheAddressAndTheOtherArgumentsAlone) {
    const struct {
        QStringList args; // after argv[0]
        TAction action;
        std::optional<QString> address;
        double timeScale;
    } cases[] = {
        {{}, TAction::caRun, std::nullopt, 1.0},
        {{"http://a/x"}, TAction::caRun, "http://a/x", 1.0},
        {{"\"http://host/a b\"", "ignored"}, TAction::caRun, "http://host/a b", 1.0},
        {{""}, TAction::caRun, "", 1.0}, // an empty address still replaces the built-in one
        {{"http://a/x?y=1", "--help"}, TAction::caRun, "http://a/x?y=1", 1.0},
        {{"--test-time-scale=0.1", "http://a/x"}, TAction::caRun, "http://a/x", 0.1},
        {{"http://a/x", "--test-time-scale=0.1"}, TAction::caRun, "http://a/x", 0.1},
        {{"--test-time-scale=1"}, TAction::caRun, std::nullopt, 1.0},
        {{"--test-time-scale=1e-3"}, TAction::caRun, std::nullopt, 0.001},
        {{"--test-time-scale=0.5", "--test-time-scale=0.25"}, TAction::caRun, std::nullopt, 0.25},
        {{"--help", "http://a/x"}, TAction::caHelp, std::nullopt, 1.0},
        // Qt's own options are Qt's, with their values, in every spelling.
        {{"-style", "fusion", "http://a/x"}, TAction::caRun, "http://a/x", 1.0},
        {{"--platform=xcb", "-reverse", "--version"}, TAction::caVersion, std::nullopt, 1.0},
        {{"-qwindowtitle", "Radio", "-sync", "http://a/x"}, TAction::caRun, "http://a/x", 1.0},
        {{"-style"}, TAction::caRun, std::nullopt, 1.0},
        {{"-stylish", "http://a/x"}, TAction::caRun, "-stylish", 1.0},
        {{"--test-time-scale=0.5", "--version"}, TAction::caVersion, std::nullopt, 0.5},
        // Another option of that look is an address, as any other word would be.
        {{"--test-time-scales=0.5"}, TAction::caRun, "--test-time-scales=0.5", 1.0},
    };
    for (const auto& c : cases) {
        const TCommandLine line = parseCommandLine(QStringList{"kestrova-player"} + c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.stationAddress, c.address);
        EXPECT_DOUBLE_EQ(line.timeScale, c.timeScale);
        EXPECT_TRUE(line.error.isEmpty());
    }
}

TEST(CommandLine, ATimeScaleOutsideItsRangeIsAnError) {
    for (const char* arg :
         {"--test-time-scale=0", "--test-time-scale=-0.5", "--test-time-scale=1.5",
          "--test-time-scale=abc", "--test-time-scale=", "--test-time-scale",
          "--test-time-scale=nan", "--test-time-scale=inf", "--test-time-scale=0,5"}) {
        const TCommandLine line =
            parseCommandLine({"kestrova-player", "http://a/x", QString::fromLatin1(arg)});
        SCOPED_TRACE(arg);
        EXPECT_EQ(line.action, TAction::caError);
        EXPECT_TRUE(line.error.contains(QString::fromLatin1(arg))) << line.error.toStdString();
    }
}

} // namespace
