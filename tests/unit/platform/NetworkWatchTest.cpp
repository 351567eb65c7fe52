// The network's state, against a stand-in for NetworkManager on a private system bus (see
// PrivateSystemBus.h and tests/fixtures/networkmanager_standin.py), an impostor beside it,
// and without any system bus.
#include "platform/NetworkWatch.h"

#include "platform/SleepWatch.h"

#include "tests/unit/platform/PrivateSystemBus.h"
#include "tests/unit/platform/ServeEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testbus::delivered;
using testbus::serve;
using testbus::waitFor;

// A watcher's changed(), in order.
struct TChanges {
    explicit TChanges(platform::TNetworkWatch& watch) {
        QObject::connect(&watch, &platform::TNetworkWatch::changed,
                         [this](bool up) { said.push_back(up); });
    }
    std::vector<bool> said;
};

class NetworkWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FBus.ok()) << FBus.error(); }
    std::unique_ptr<testbus::TStandIn> standIn(testbus::TStandIn::TRole role, int state = 70) {
        auto s = std::make_unique<testbus::TStandIn>(
            FBus,
            testbus::standInScript(KESTROVA_SOURCE_DIR "/tests/fixtures",
                                   "networkmanager_standin.py"),
            role, std::vector<std::string>{"--state", std::to_string(state)});
        EXPECT_TRUE(s->ok()) << s->error();
        return s;
    }
    testbus::TPrivateSystemBus FBus;
};

} // namespace

// Started without a network: the state asked for at the start says so; then each step
// across CONNECTED_LOCAL (50) is said once, and a step on the same side is not.
TEST_F(NetworkWatchTest, TheStateAtTheStartAndEachChangeAcrossConnectedLocal) {
    const auto manager = standIn(testbus::TStandIn::TRole::Service, 20);
    ASSERT_TRUE(manager->ok());
    platform::TNetworkWatch watch;
    ASSERT_TRUE(watch.listening());
    TChanges changes(watch);
    ASSERT_TRUE(waitFor([&] { return !changes.said.empty(); }));
    EXPECT_EQ(watch.up(), false);

    const struct {
        int state;
        std::vector<bool> said; // all of changed() so far
    } steps[] = {
        {40, {false}},              // connecting: still none
        {70, {false, true}},        // global
        {60, {false, true}},        // site: still a network
        {50, {false, true}},        // local only: a station may be there
        {30, {false, true, false}}, // disconnecting
        {10, {false, true, false}}, // asleep
        {50, {false, true, false, true}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(manager->run("state " + std::to_string(step.state))) << manager->error();
        ASSERT_TRUE(delivered());
        EXPECT_EQ(changes.said, step.said) << "after state " << step.state;
    }
    EXPECT_EQ(watch.up(), true);
}

// Another client's StateChanged, sent to everyone or to each connection, is not heard,
// before NetworkManager runs and beside it.
TEST_F(NetworkWatchTest, OnlyTheOwnerOfNetworkManagersNameIsHeard) {
    platform::TNetworkWatch watch;
    ASSERT_TRUE(watch.listening());
    TChanges changes(watch);
    const auto other = standIn(testbus::TStandIn::TRole::Impostor);
    ASSERT_TRUE(other->ok());
    for (const char* command : {"state 20", "each 20"})
        ASSERT_TRUE(other->run(command)) << other->error();
    ASSERT_TRUE(delivered());
    EXPECT_TRUE(changes.said.empty()) << "the impostor was heard while no NetworkManager ran";
    EXPECT_EQ(watch.up(), std::nullopt);

    // NetworkManager comes (after the watcher asked for the state: it learns it from the
    // signal).
    const auto manager = standIn(testbus::TStandIn::TRole::Service);
    ASSERT_TRUE(manager->ok());
    ASSERT_TRUE(manager->run("state 70")) << manager->error();
    for (const char* command : {"state 20", "each 20"})
        ASSERT_TRUE(other->run(command)) << other->error();
    ASSERT_TRUE(manager->run("state 60")) << manager->error();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(changes.said, (std::vector<bool>{true})) << "the impostor was heard";

    // A NetworkManager that gives its name up counts no more.
    ASSERT_TRUE(manager->run("release")) << manager->error();
    ASSERT_TRUE(manager->run("state 20")) << manager->error();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(changes.said, (std::vector<bool>{true}));
}

// The sleep watch shares the connection: made before it or after it and let go first, it
// leaves the network watch hearing on.
TEST_F(NetworkWatchTest, TheSleepWatchBesideItSharesTheConnection) {
    const auto manager = standIn(testbus::TStandIn::TRole::Service, 70);
    ASSERT_TRUE(manager->ok());
    for (bool networkFirst : {false, true}) {
        SCOPED_TRACE(networkFirst ? "the network watch made first" : "the sleep watch made first");
        auto sleep = networkFirst ? nullptr : std::make_unique<platform::TSleepWatch>();
        auto watch = std::make_unique<platform::TNetworkWatch>();
        if (!sleep)
            sleep = std::make_unique<platform::TSleepWatch>();
        ASSERT_TRUE(watch->listening());
        ASSERT_TRUE(sleep->listening());
        TChanges changes(*watch);
        ASSERT_TRUE(waitFor([&] { return changes.said.size() == 1; })); // the state asked for
        sleep.reset();
        ASSERT_TRUE(manager->run("state 20")) << manager->error();
        EXPECT_TRUE(waitFor([&] { return changes.said.size() == 2; }));
        EXPECT_EQ(changes.said, (std::vector<bool>{true, false}));
        ASSERT_TRUE(manager->run("state 70")) << manager->error();
        EXPECT_TRUE(waitFor([&] { return changes.said.size() == 3; }));
    }
}

// Without a system bus, or with a bus and no NetworkManager on it, nothing is ever said.
TEST_F(NetworkWatchTest, NothingIsSaidWithoutNetworkManagerOrABus) {
    {
        platform::TNetworkWatch watch;
        EXPECT_TRUE(watch.listening());
        TChanges changes(watch);
        ASSERT_TRUE(delivered()); // the state asked for is answered with an error
        EXPECT_TRUE(changes.said.empty());
        EXPECT_EQ(watch.up(), std::nullopt);
    }
    for (const std::string& address : {std::string("disabled:"), FBus.folder() + "/missing"}) {
        SCOPED_TRACE(address);
        testbus::TEnvVar variable("DBUS_SYSTEM_BUS_ADDRESS", address);
        QElapsedTimer t;
        t.start();
        platform::TNetworkWatch watch;
        EXPECT_LT(t.elapsed(), 250) << "ms to make the watcher";
        EXPECT_FALSE(watch.listening());
        TChanges changes(watch);
        serve(50);
        EXPECT_TRUE(changes.said.empty());
    }
}
