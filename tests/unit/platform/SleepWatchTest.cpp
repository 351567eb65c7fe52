// The wake from a suspend, against a stand-in for logind on a private system bus: a
// dbus-daemon of the test's own, named by DBUS_SYSTEM_BUS_ADDRESS, whose policy lets the
// stand-in (tests/fixtures/logind_standin.py) own org.freedesktop.login1, and an impostor
// beside it that owns nothing; and without any system bus.
#include "platform/SleepWatch.h"

#include "tests/unit/platform/PrivateSystemBus.h"
#include "tests/unit/platform/ServeEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace {

using testbus::delivered;
using testbus::serve;

// Counts a watcher's resumed().
struct TResumes {
    explicit TResumes(platform::TSleepWatch& watch) {
        QObject::connect(&watch, &platform::TSleepWatch::resumed, [this] { ++count; });
    }
    int count = 0;
};

// Every message Qt logs while it lives.
struct TLogged {
    struct TLine {
        QtMsgType type;
        QString category, text;
    };
    TLogged() {
        gLines = &lines;
        FOld = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                gLines->push_back(
                    {type, QString::fromLatin1(context.category ? context.category : ""), text});
            });
    }
    ~TLogged() {
        qInstallMessageHandler(FOld);
        gLines = nullptr;
    }
    std::vector<TLine> lines;

private:
    static inline std::vector<TLine>* gLines = nullptr;
    QtMessageHandler FOld;
};

class SleepWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FBus.ok()) << FBus.error(); }
    // A stand-in on the bus, started; the test fails when it does not start.
    std::unique_ptr<testbus::TStandIn> standIn(testbus::TStandIn::TRole role) {
        auto s = std::make_unique<testbus::TStandIn>(
            FBus, testbus::standInScript(KESTROVA_SOURCE_DIR "/tests/fixtures"), role);
        EXPECT_TRUE(s->ok()) << s->error();
        return s;
    }
    std::unique_ptr<testbus::TStandIn> logind() {
        return standIn(testbus::TStandIn::TRole::Logind);
    }
    std::unique_ptr<testbus::TStandIn> impostor() {
        return standIn(testbus::TStandIn::TRole::Impostor);
    }
    testbus::TPrivateSystemBus FBus;
};

} // namespace

TEST_F(SleepWatchTest, TheWakeIsResumedOnceAndTheSleepBeforeItNothing) {
    const auto login = logind();
    ASSERT_TRUE(login->ok());
    platform::TSleepWatch watch;
    ASSERT_TRUE(watch.listening());
    TResumes resumes(watch);

    for (int suspend = 1; suspend <= 2; ++suspend) {
        ASSERT_TRUE(login->sleep()) << login->error();
        ASSERT_TRUE(login->wake()) << login->error();
        // Should the sleep (true) emit too, it would do so before the wake does.
        ASSERT_TRUE(delivered());
        EXPECT_EQ(resumes.count, suspend) << "suspend " << suspend;
    }
}

TEST_F(SleepWatchTest, OnlyTheOwnerOfLogindsNameIsHeard) {
    // The watcher comes first: logind takes its name later.
    platform::TSleepWatch watch;
    ASSERT_TRUE(watch.listening());
    TResumes resumes(watch);
    const auto other = impostor();
    ASSERT_TRUE(other->ok());

    // Without a logind: to everyone (the bus passes it to no one who asked for logind's
    // signals) and to each connection by name (the bus delivers it; Qt drops it).
    ASSERT_TRUE(other->wake()) << other->error();
    ASSERT_TRUE(other->wakeEach()) << other->error();
    // logind comes.
    const auto login = logind();
    ASSERT_TRUE(login->ok());
    ASSERT_TRUE(login->wake()) << login->error();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(resumes.count, 1) << "the impostor was heard while no logind ran";

    // With logind there, the same again.
    ASSERT_TRUE(other->wake()) << other->error();
    ASSERT_TRUE(other->wakeEach()) << other->error();
    ASSERT_TRUE(login->wake()) << login->error();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(resumes.count, 2) << "the impostor was heard beside logind";
}

TEST_F(SleepWatchTest, ALogindThatRestartsIsFollowed) {
    const auto first = logind();
    ASSERT_TRUE(first->ok());
    platform::TSleepWatch watch;
    ASSERT_TRUE(watch.listening());
    TResumes resumes(watch);

    ASSERT_TRUE(first->release()) << first->error();
    const auto second = logind();
    ASSERT_TRUE(second->ok());
    // The first one no longer owns the name: it counts no more.
    ASSERT_TRUE(first->wake()) << first->error();
    ASSERT_TRUE(first->wakeEach()) << first->error();
    ASSERT_TRUE(second->wake()) << second->error();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(resumes.count, 1);
}

TEST_F(SleepWatchTest, ABusThatGoesAwayLeavesTheWatcherQuiet) {
    const auto login = logind();
    ASSERT_TRUE(login->ok());
    TLogged logged;
    {
        platform::TSleepWatch watch;
        ASSERT_TRUE(watch.listening());
        TResumes resumes(watch);
        FBus.stop();
        serve(200);
        EXPECT_EQ(resumes.count, 0);
    }
    for (const auto& line : logged.lines)
        ADD_FAILURE() << "logged: " << line.text.toStdString();
}

// No system bus at all: the watcher is made at once, listens to nothing, emits nothing and
// logs nothing, but one line in its debug category when that is turned on.
TEST(SleepWatchNoBus, ItIsMadeAtOnceAndStaysQuiet) {
    char dir[] = "/tmp/kestrova-nobus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string folder = dir;
    // A socket file nobody listens on (the connection is refused).
    const std::string stale = folder + "/stale";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        stale.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // A bus that was there and ended.
    std::string ended;
    {
        testbus::TPrivateSystemBus bus;
        ASSERT_TRUE(bus.ok()) << bus.error();
        ended = bus.address();
    }
    const std::vector<std::string> addresses{"unix:path=" + folder + "/missing",
                                             "unix:path=" + stale, ended, "disabled:", "nonsense"};

    for (bool debug : {false, true}) {
        QLoggingCategory::setFilterRules(debug ? QStringLiteral("kestrova.sleepwatch.debug=true")
                                               : QString());
        for (const std::string& address : addresses) {
            SCOPED_TRACE(address + (debug ? " (debug on)" : ""));
            testbus::TEnvVar variable("DBUS_SYSTEM_BUS_ADDRESS", address);
            TLogged logged;
            QElapsedTimer t;
            t.start();
            int resumed = 0;
            {
                platform::TSleepWatch watch;
                EXPECT_LT(t.elapsed(), 250) << "ms to make the watcher";
                EXPECT_FALSE(watch.listening());
                QObject::connect(&watch, &platform::TSleepWatch::resumed, [&] { ++resumed; });
                serve(20);
            }
            EXPECT_EQ(resumed, 0);
            ASSERT_EQ(logged.lines.size(), debug ? 1u : 0u);
            if (debug) {
                EXPECT_EQ(logged.lines[0].type, QtDebugMsg);
                EXPECT_EQ(logged.lines[0].category, QStringLiteral("kestrova.sleepwatch"));
                std::printf("  %s: %s\n", address.c_str(), qPrintable(logged.lines[0].text));
            }
        }
    }
    QLoggingCategory::setFilterRules(QString());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Without DBUS_SYSTEM_BUS_ADDRESS the watcher asks for the system's own bus: quickly,
// whether there is one here or not.
TEST(SleepWatchNoBus, TheSystemsOwnBusIsAskedQuickly) {
    testbus::TEnvVar unset("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
    QElapsedTimer t;
    t.start();
    { platform::TSleepWatch watch; }
    EXPECT_LT(t.elapsed(), 250) << "ms to make and end the watcher";
}
