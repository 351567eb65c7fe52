// The main window's own handlers driven like a user would: its life cycle and settings,
// the connect, the skin's hover and the gauge, the system bus's wake and network.
#include "components/ThdTimer.h"
#include "components/UPlasmaForm.h"
#include "platform/CanvasImage.h"
#include "platform/ErrorSound.h"
#include "platform/Image.h"
#include "platform/Mailbox.h"
#include "platform/QuitSignals.h"
#include "platform/SleepWatch.h"
#include "playback/PlayerState.h"
#include "tests/unit/app/WindowFixture.h"
#include "tests/unit/platform/PrivateSystemBus.h"
#include "tests/unit/platform/ServeEvents.h"
#include "visual/uVisual.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
using MainWindowTest = WindowTest;

// The number of threads that have ended, counted by countThreadEnd() once the thread
// has run its thread-local destructors: 100 ms after its routine returned. A handler
// that returns before then has left the thread running.
std::atomic<int> gThreadsEnded{0};

void countThreadEnd() {
    struct TEnd {
        ~TEnd() {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++gThreadsEnded;
        }
    };
    thread_local TEnd end;
    (void)end;
}
} // namespace

TEST_F(MainWindowTest, FirstStartOpensAtTheTopLeftOnTopInTrayModeAndCloseWritesEverything) {
    auto& form = start();
    ASSERT_TRUE(form.started());
    EXPECT_EQ(form.windowTitle(), "Kestrova") << "the application title";
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.size(), QSize(202, 122));
    EXPECT_EQ(inside(form).Stayontop1Tag, 1);
    EXPECT_TRUE(form.mainLayout().Stayontop1->isChecked());
    EXPECT_TRUE(inside(form).TrayMode);
    EXPECT_TRUE(form.mainLayout().miTrayIcon->isChecked());
    EXPECT_EQ(form.mainLayout().lCzas->text(), "Tarvik");
    EXPECT_EQ(form.mainLayout().VolMask->width(), 20);
    EXPECT_FALSE(form.mainLayout().btnON->isVisible());
    EXPECT_EQ(fake::initCalls(), 1);
    EXPECT_EQ(fake::startCalls(), 1);
    EXPECT_TRUE(fake::volumesSent().empty()) << "no volume is sent at start-up";
    EXPECT_NE(VisualThread, nullptr) << "the idle animation runs";
    EXPECT_EQ(StreamUrl, DefaultStreamUrl());

    form.move(40, 70);
    form.FormClose();
    EXPECT_EQ(readSettings(), "[Main]\nTray=1\nStayOnTop=1\nLeft=40\nTop=70\n");
    EXPECT_EQ(fake::freeCalls(), 1);
}

TEST_F(MainWindowTest, StoredStayOnTopTurnsTheModeOnOnlyForOneOrNoNumber) {
    const struct {
        const char* stored;
        int tag;
    } cases[] = {{"0", 0},   {"1", 1},           {"2", 0},          {"-1", 0},
                 {"abc", 1}, {"-2147483648", 0}, {"2147483647", 0}, {"2147483648", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeSettings(std::string("[Main]\nStayOnTop=") + c.stored + "\nTray=0\n");
        auto& form = start();
        EXPECT_EQ(inside(form).Stayontop1Tag, c.tag);
        EXPECT_EQ(form.mainLayout().Stayontop1->isChecked(), c.tag == 1);
        EXPECT_EQ(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.tag == 1);
        EXPECT_FALSE(inside(form).TrayMode);
        form.FormClose();
        EXPECT_NE(readSettings().find("StayOnTop=" + std::to_string(c.tag) + "\n"),
                  std::string::npos);
        FForm.reset();
    }
}

TEST_F(MainWindowTest, TheFirstArgumentReplacesTheAddressWithQuotesDropped) {
    start({QStringLiteral("kestrova-player"), QStringLiteral("\"http://host/a b\""),
           QStringLiteral("ignored")});
    EXPECT_EQ(StreamUrl, "http://host/a b");
    EXPECT_EQ(fake::reconnectLimitsSent(), std::vector<DWORD>{60000}) << "the player's minute";
}

TEST_F(MainWindowTest, TheTestTimeScaleShortensTheReconnectLimitAndKeepsTheAddress) {
    start({QStringLiteral("kestrova-player"), QStringLiteral("--test-time-scale=0.1"),
           QStringLiteral("http://host/a")});
    EXPECT_EQ(StreamUrl, "http://host/a");
    EXPECT_EQ(fake::reconnectLimitsSent(), std::vector<DWORD>{6000});
}

TEST_F(MainWindowTest, HoverUsesStrictBoundsAndOnWinsOverMenu) {
    auto& form = start();
    form.PlasmaForm1MouseMove(103, 13);
    EXPECT_TRUE(form.mainLayout().btnON->isHidden());
    form.PlasmaForm1MouseMove(104, 13);
    EXPECT_FALSE(form.mainLayout().btnON->isHidden());
    form.PlasmaForm1MouseMove(153, 52);
    EXPECT_FALSE(form.mainLayout().btnON->isHidden());
    form.PlasmaForm1MouseMove(154, 52);
    EXPECT_TRUE(form.mainLayout().btnON->isHidden());

    form.PlasmaForm1MouseMove(26, 65);
    EXPECT_FALSE(form.mainLayout().btnMenu->isHidden());
    // Straight from the menu into ON, with no move over the skin between: both stay.
    form.PlasmaForm1MouseMove(120, 30);
    EXPECT_FALSE(form.mainLayout().btnON->isHidden());
    EXPECT_FALSE(form.mainLayout().btnMenu->isHidden());
    form.PlasmaForm1MouseMove(97, 75);
    EXPECT_TRUE(form.mainLayout().btnON->isHidden());
    EXPECT_FALSE(form.mainLayout().btnMenu->isHidden());
    form.PlasmaForm1MouseMove(98, 75);
    EXPECT_TRUE(form.mainLayout().btnMenu->isHidden());
}

TEST_F(MainWindowTest, AConnectThatOpensAStreamPlaysItAndEndsTheIdleAnimation) {
    auto& form = start();
    fake::setCreateResult(7);
    form.btnONClick();
    EXPECT_EQ(PlayerState, TPlayerState::psPlaying);
    EXPECT_EQ(StreamHandle.load(), 7u);
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(form.mainLayout().StateTimer->interval(), 200u);
    EXPECT_TRUE(form.mainLayout().VisTimer->enabled());
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(fake::urlsOpened(), std::vector<std::string>{DefaultStreamUrl()});

    // ON while it plays: the old stream goes at once; a failed connect leaves silence.
    fake::setCreateResult(0);
    form.btnONClick();
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(PlayerState, TPlayerState::psFailed);
    EXPECT_EQ(form.mainLayout().lCzas->text(), "n/a");
    EXPECT_EQ(FBeeps, 1);
    EXPECT_FALSE(form.mainLayout().VisTimer->enabled());
    EXPECT_EQ(form.mainLayout().StateTimer->interval(), 400u);
}

// The first stream's start does not wait for the idle animation: the pattern under way,
// caught in its first step (over 1 s of pauses still to come), is drawn out without its
// pauses, the animation's time standing still meanwhile.
TEST_F(MainWindowTest, TheFirstStreamStartsWithoutWaitingForTheIdleAnimation) {
    auto& form = start();
    step(0);
    ASSERT_NE(VisualThread, nullptr);
    const std::vector<TClock::TTimePoint> waits = FClock.deadlines();
    ASSERT_NE(std::find(waits.begin(), waits.end(), FClock.now() + std::chrono::milliseconds(110)),
              waits.end())
        << "the animation waits in a step";
    // Should the start wait for the pauses after all, the animation's time is moved on
    // (and the test fails) rather than the test hanging.
    bool waited = false;
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        waited = true;
        rescue.setInterval(1);
        FClock.advance(110);
    });
    rescue.start(2000);
    fake::setCreateResult(7);
    form.btnONClick();
    rescue.stop();
    EXPECT_FALSE(waited) << "the start waited for the animation's pauses";
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    // The animation ended before the analyser image was cleared.
    QImage cleared(91, 26, QImage::Format_RGB32);
    cleared.fill(qRgb(30, 35, 40));
    std::lock_guard<platform::TCanvas> guard(form.mainLayout().imgVisualizer->Canvas());
    EXPECT_EQ(
        form.mainLayout().imgVisualizer->Canvas().image().convertToFormat(QImage::Format_RGB32),
        cleared);
}

// The connecting frames go on at their pace while the connect waits, and ON meanwhile
// starts nothing.
TEST_F(MainWindowTest, ASecondOnDuringAConnectDoesNothingAndTimersKeepTicking) {
    auto& form = start();
    std::atomic<bool> release{false};
    std::atomic<int> opens{0};
    fake::setCreateHook([&](const char*) -> HSTREAM {
        ++opens;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    });
    std::vector<std::string> frames;
    // Inside the connect's wait.
    QTimer::singleShot(0, &form, [&] {
        const auto frame = [&form] { return form.mainLayout().lCzas->text().toStdString(); };
        frames.push_back(frame());
        form.btnONClick(); // returns at once: a connect is pending
        step(399);
        frames.push_back(frame());
        step(1);
        frames.push_back(frame());
        step(400);
        frames.push_back(frame());
        release = true;
    });
    form.btnONClick();
    EXPECT_EQ(opens.load(), 1);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], ">   <");
    EXPECT_EQ(frames[1], frames[0]) << "a frame before its 400 ms";
    EXPECT_NE(frames[2], frames[1]) << "the connecting frames advanced during the wait";
    EXPECT_NE(frames[3], frames[2]);
    EXPECT_EQ(PlayerState, TPlayerState::psFailed);
    EXPECT_NE(VisualThread, nullptr) << "a failed connect leaves the idle animation running";
}

// Every way the program is closed while a connect is pending: the close waits for the
// worker, and the connect then ends quietly, whatever the worker returned: no "n/a", no
// beep, nothing played.
TEST_F(MainWindowTest, ClosingDuringAConnectWaitsForTheWorkerAndEndsQuietly) {
    static TformKestrova* closedBySignal = nullptr;
    platform::installQuitSignals([] {
        if (closedBySignal)
            closedBySignal->close();
    });
    const struct {
        const char* way;
        std::function<void(TformKestrova&)> close;
        HSTREAM opened;
    } cases[] = {
        {"window close", [](TformKestrova& form) { form.close(); }, 0},
        {"Terminate", [](TformKestrova& form) { form.Terminate1Click(); }, 0},
        {"SIGTERM", [](TformKestrova&) { ::raise(SIGTERM); }, 0},
        {"opened as the close came", [](TformKestrova& form) { form.close(); }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        fake::reset();
        ResetSharedState();
        FBeeps = 0;
        auto& form = start();
        closedBySignal = &form;
        std::atomic<bool> freed{false};
        gThreadsEnded = 0;
        fake::setCreateHook([&](const char*) -> HSTREAM {
            countThreadEnd();
            // The close comes while the open is under way.
            platform::post([&] { c.close(form); });
            while (fake::freeCalls() == 0) // the release aborts the open
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            freed = true;
            return c.opened;
        });
        form.btnONClick();
        EXPECT_TRUE(freed.load());
        EXPECT_FALSE(ConnectPending.load());
        EXPECT_EQ(gThreadsEnded.load(), 1) << "the close joined the worker";
        EXPECT_NE(readSettings().find("[Main]"), std::string::npos);
        EXPECT_NE(PlayerState, TPlayerState::psFailed);
        EXPECT_NE(form.mainLayout().lCzas->text().toStdString(), "n/a");
        EXPECT_EQ(FBeeps, 0);
        EXPECT_TRUE(fake::streamsPlayed().empty());
        // "Open URL..." confirmed after the close starts nothing.
        form.btnONClick();
        EXPECT_EQ(fake::urlsOpened().size(), 1u);
        closedBySignal = nullptr;
        FForm.reset();
    }
}

// A connect started inside an earlier one's wait, after that worker stored its result
// (a timer tick, a confirmed "Open URL..."), runs in full. No worker outlives the
// connect that started it.
TEST_F(MainWindowTest, EveryConnectWorkerHasEndedWhenItsConnectReturns) {
    auto& form = start();
    gThreadsEnded = 0;
    std::atomic<bool> waiting{false};
    fake::setCreateHook([&](const char* url) -> HSTREAM {
        countThreadEnd();
        if (std::string(url) == "http://second/")
            return 7;
        while (!waiting) // the first open ends once its handler waits
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    int endedInside = -1;
    QTimer::singleShot(0, &form, [&] {
        waiting = true;
        while (ConnectPending.load()) // the first worker stores its result
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        StreamUrl = "http://second/";
        form.btnONClick();
        endedInside = gThreadsEnded.load();
    });
    form.btnONClick();
    EXPECT_EQ(endedInside, 2);
    EXPECT_EQ(gThreadsEnded.load(), 2);
    EXPECT_EQ(fake::urlsOpened(), (std::vector<std::string>{DefaultStreamUrl(), "http://second/"}));
    EXPECT_EQ(StreamHandle.load(), 7u);
    EXPECT_EQ(PlayerState, TPlayerState::psPlaying);
}

TEST_F(MainWindowTest, AnEngineThatCannotStartEndsTheProgramAfterSavingTheSettings) {
    TModalDismisser dismisser;
    fake::setInitResult(0);
    auto& form = start();
    EXPECT_FALSE(form.started());
    EXPECT_EQ(dismisser.FSeen, QStringList{QStringLiteral("Bass init error")});
    EXPECT_NE(readSettings().find("Tray=1"), std::string::npos);
}

TEST_F(MainWindowTest, AnUnwritableSettingsFileIsReportedAndTheCloseGoesOn) {
    QDir().mkdir(QString::fromStdString(settingsPath())); // a folder where the file goes
    TModalDismisser dismisser;
    auto& form = start();
    form.FormClose();
    ASSERT_EQ(dismisser.FSeen.size(), 1);
    EXPECT_EQ(dismisser.FSeen.front(),
              QStringLiteral("Unable to write to %1.").arg(QString::fromStdString(settingsPath())));
    EXPECT_EQ(fake::freeCalls(), 1) << "the engine was still released";
}

TEST_F(MainWindowTest, VolumePressesMoveTheLitGauge) {
    auto& form = start();
    form.VolImgMouseDown(Qt::RightButton);
    form.VolImgMouseDown(Qt::RightButton);
    EXPECT_EQ(form.mainLayout().VolMask->width(), 12);
    form.VolImgMouseDown(Qt::MiddleButton);
    form.VolImgMouseDown(Qt::LeftButton);
    EXPECT_EQ(form.mainLayout().VolMask->width(), 16);
    EXPECT_EQ(fake::volumesSent(), (std::vector<DWORD>{80, 60, 60, 80}));
}

// The station's memory is set from the settings file's own keys, read only: the
// defaults where they are missing or make no sense, the most where they ask for more.
TEST_F(MainWindowTest, TheMemoryOfTheStationIsReadFromTheSettings) {
    const struct {
        const char* text;
        DWORD seconds;
        DWORD bytes;
    } cases[] = {
        {"", 1800, 32u << 20},
        {"[Main]\nMemoryMinutes=90\nMemoryMiB=200\n", 5400, 200u << 20},
        {"[Main]\nMemoryMinutes=0\nMemoryMiB=-5\n", 1800, 32u << 20},
        {"[Main]\nMemoryMinutes=99999\nMemoryMiB=99999\n", 86400, 1024u << 20},
        {"[Other]\nMemoryMinutes=5\n", 1800, 32u << 20},
    };
    for (const auto& c : cases) {
        fake::reset();
        writeSettings(c.text);
        start();
        EXPECT_EQ(fake::memoryLimitsSent(),
                  (std::vector<std::pair<DWORD, DWORD>>{{c.seconds, c.bytes}}))
            << c.text;
        FForm->FormClose();
        FForm.reset();
        EXPECT_EQ(readSettings().find("Memory") != std::string::npos,
                  std::string(c.text).find("Memory") != std::string::npos)
            << "never written: " << c.text;
    }
}

// The wake from a suspend, told by a stand-in for logind on a private system bus: the
// engine hears of it (and does the rest itself); the sleep before it says nothing.
TEST_F(MainWindowTest, AWakeFromSuspendIsPassedToTheEngine) {
    testbus::TPrivateSystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    testbus::TStandIn logind(bus, testbus::standInScript(QT_TESTCASE_SOURCEDIR "/../../fixtures"),
                             testbus::TStandIn::TRole::Logind);
    ASSERT_TRUE(logind.ok()) << logind.error();
    auto& form = start();
    ASSERT_TRUE(inside(form).SleepWatch && inside(form).SleepWatch->listening());
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();

    ASSERT_TRUE(logind.sleep()) << logind.error();
    ASSERT_TRUE(logind.wake()) << logind.error();
    ASSERT_TRUE(testbus::delivered());
    EXPECT_EQ(fake::resumesSent(), 1) << "none for the sleep (true), one for the wake";
    EXPECT_TRUE(fake::streamsFreed().empty()) << "the stream plays on";
    FForm.reset(); // while the bus is there
}

// The network's state, told by a stand-in for NetworkManager on a private system bus: the
// engine hears the state at the start (none) and each change after it.
TEST_F(MainWindowTest, TheNetworksStateIsPassedToTheEngine) {
    testbus::TPrivateSystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    testbus::TStandIn manager(bus,
                              testbus::standInScript(QT_TESTCASE_SOURCEDIR "/../../fixtures",
                                                     "networkmanager_standin.py"),
                              testbus::TStandIn::TRole::Service, {"--state", "20"});
    ASSERT_TRUE(manager.ok()) << manager.error();
    start();
    EXPECT_TRUE(QTest::qWaitFor([] { return !fake::networkStatesSent().empty(); }, 5000));
    ASSERT_TRUE(manager.run("state 70")) << manager.error();
    ASSERT_TRUE(testbus::delivered());
    EXPECT_EQ(fake::networkStatesSent(), (std::vector<bool>{false, true}));
    FForm.reset(); // while the bus is there
}

// The failure sound never holds the UI thread, and an event the sound theme cannot play
// sounds the fallback instead, on the UI thread, once per failure.
TEST(ErrorSoundTest, PlayReturnsAtOnceAndAnEventThatCannotPlayFallsBack) {
    int fallbacks = 0;
    std::thread::id fallbackThread;
    {
        platform::TErrorSound sound("kestrova-no-such-event", [&] {
            ++fallbacks;
            fallbackThread = std::this_thread::get_id();
        });
        const auto start = std::chrono::steady_clock::now();
        sound.play();
        sound.play();
        const auto playMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_LT(playMs, 50);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fallbacks < 2 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(fallbacks, 2);
    EXPECT_EQ(fallbackThread, std::this_thread::get_id());
}
