// The main window driven like a user would, offscreen, over the fake engine.
#include "about/fAbout.h"
#include "app/Accessibility.h"
#include "app/Announcer.h"
#include "app/Mpris.h"
#include "app/NowPlayingPublisher.h"
#include "app/TrayPresence.h"
#include "app/fMain.h"
#include "assets/Assets.h"
#include "components/UPlasmaForm.h"
#include "components/ThdTimer.h"
#include "components/UrlLabel.h"
#include "platform/CanvasImage.h"
#include "platform/ErrorSound.h"
#include "platform/Image.h"
#include "platform/QuitSignals.h"
#include "platform/SleepWatch.h"
#include "platform/UiWait.h"
#include "playback/PlayerState.h"
#include "playback/StatusReadout.h"
#include "playback/Volume.h"
#include "tests/fakeengine/FakeEngine.h"
#include "tests/unit/platform/PrivateSystemBus.h"
#include "visual/Analyser.h"
#include "visual/Random.h"
#include "visual/uVisual.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

// The window's state behind its handlers, which the tests look at and set.
struct TformKestrova::TTestAccess {
    explicit TTestAccess(TformKestrova& form)
        : Stayontop1Tag(form.Stayontop1Tag), TrayMode(form.TrayMode), TrayIcon(form.FTray->icon()),
          Mpris(form.FPublisher->bus()), SleepWatch(form.SleepWatch), Access(form.Access) {}
    int& Stayontop1Tag;
    const bool& TrayMode;
    QSystemTrayIcon* const TrayIcon;
    const TMpris* const Mpris;
    platform::TSleepWatch* const SleepWatch;
    TSkinAccess* const Access;
};

namespace {

TformKestrova::TTestAccess inside(TformKestrova& form) {
    return TformKestrova::TTestAccess(form);
}

std::string settingsPath() {
    return (QCoreApplication::applicationDirPath() + "/kestrova").toStdString();
}

std::string readSettings() {
    std::ifstream in(settingsPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Closes every modal message box that shows up while a test runs.
class TModalDismisser {
public:
    TModalDismisser() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                FSeen.push_back(
                    modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))
                        ? modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text()
                        : modal->windowTitle());
                modal->close();
            }
        });
        FTimer.start();
    }
    QStringList FSeen;

private:
    QTimer FTimer;
};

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

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setApplicationName(QStringLiteral("Kestrova")); // as the program entry
        fake::reset();
        QFile::remove(QString::fromStdString(settingsPath()));
        QDir().rmdir(QString::fromStdString(settingsPath()));
        PlayerState = TPlayerState::psIdle;
        StreamUrl = DefaultStreamUrl();
        StreamHandle = 0;
        VolumeLevel = 5;
    }
    void TearDown() override {
        FForm.reset();
        QFile::remove(QString::fromStdString(settingsPath()));
        QDir().rmdir(QString::fromStdString(settingsPath()));
    }
    void writeSettings(const std::string& text) { std::ofstream(settingsPath()) << text; }
    TformKestrova& start(QStringList args = {QStringLiteral("kestrova-player")}) {
        FForm = std::make_unique<TformKestrova>(args);
        FForm->Beep = [this] { ++FBeeps; };
        return *FForm;
    }
    std::unique_ptr<TformKestrova> FForm;
    int FBeeps = 0;
};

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

TEST_F(MainWindowTest, ToggleRulesForStayOnTopAndTrayMode) {
    auto& form = start();
    for (int tag : {2, -1}) {
        inside(form).Stayontop1Tag = tag;
        form.Stayontop1Click();
        EXPECT_EQ(inside(form).Stayontop1Tag, 0);
        EXPECT_FALSE(form.mainLayout().Stayontop1->isChecked());
    }
    form.miTrayIconClick();
    form.miTrayIconClick();
    EXPECT_TRUE(inside(form).TrayMode);
    EXPECT_TRUE(form.mainLayout().miTrayIcon->isChecked());
}

TEST_F(MainWindowTest, PositionsOffEveryScreenFallBackToThePrimaryScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    writeSettings("[Main]\nLeft=-100\nTop=-50\n");
    EXPECT_EQ(start().pos(), QPoint(-100, -50)) << "partly on a screen: applied as read";
    FForm.reset();
    writeSettings("[Main]\nLeft=" + std::to_string(screen.right() + 500) + "\nTop=20\n");
    EXPECT_EQ(start().pos(), screen.topLeft());
    FForm.reset();
    writeSettings("[Main]\nLeft=-400\nTop=0\n");
    EXPECT_EQ(start().pos(), screen.topLeft()) << "wholly left of the screen";
}

// What must lie on a screen is the window's outline: the skin's full width of 201 columns
// in its top 43 rows, narrowing below, a short strip in the middle of its lowest rows
// (111 the last), inside a 202 x 122 window whose last column and bottom 10 rows are cut
// away.
TEST_F(MainWindowTest, PositionsAtTheEdgesOfTheScreenAndOfTheIntRange) {
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    const QRegion outline = start().mask();
    ASSERT_EQ(outline.boundingRect(), QRect(0, 0, 201, 112));
    FForm.reset();
    const struct {
        QPoint stored;
        bool kept; // else the screen's top left corner
    } cases[] = {
        {{s.x() + s.width() - 1, s.y()}, true}, // the outline's first column on the screen
        {{s.x() + s.width(), s.y()}, false},
        {{s.x() - 200, s.y() + s.height() - 1}, true}, // its last column, top row
        {{s.x() - 201, s.y()}, false},                 // only the cut-away last column
        {{s.x(), s.y() - 111}, true},                  // the middle strip of its last row
        {{s.x() + s.width() - 5, s.y() - 111}, false}, // that row's cut-away left end
        {{s.x(), s.y() - 112}, false},                 // only the cut-away bottom rows
        {{s.x() - 195, s.y() - 115}, false},           // only the cut-away corner
        {{s.x() - 202, s.y()}, false},
        {{INT_MAX, 0}, false},
        {{0, INT_MAX - 50}, false},
        {{INT_MAX, INT_MAX}, false},
        {{INT_MIN, INT_MIN}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.x() << ", " << c.stored.y());
        EXPECT_EQ(OnScreenPosition(c.stored, outline), c.kept ? c.stored : s.topLeft());
    }
    // The window opens at the top left from stored values at the ends of the int range,
    // and from one that leaves only the cut-away corner on the screen.
    for (const char* stored : {"Left=2147483647\nTop=0", "Left=0\nTop=2147483600",
                               "Left=-2147483648\nTop=-2147483648", "Left=-195\nTop=-115"}) {
        SCOPED_TRACE(stored);
        writeSettings(std::string("[Main]\n") + stored + "\n");
        EXPECT_EQ(start().pos(), s.topLeft());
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
// caught early (over 1 s of pauses still to come), is drawn out without its pauses.
TEST_F(MainWindowTest, TheFirstStreamStartsWithoutWaitingForTheIdleAnimation) {
    std::atomic<int> patterns{0};
    setRandomSource([&](int) {
        ++patterns;
        return 0;
    });
    auto& form = start();
    std::chrono::steady_clock::time_point ready;
    fake::setCreateHook([&](const char*) -> HSTREAM {
        const int seen = patterns.load();
        while (patterns.load() == seen) // until a pattern begins
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ready = std::chrono::steady_clock::now();
        return 7;
    });
    form.btnONClick();
    const auto readyToEndMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - ready)
                                  .count();
    setRandomSource({});
    EXPECT_EQ(VisualThread, nullptr);
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_LT(readyToEndMs, 300);
    RecordProperty("ready_to_end_ms", static_cast<int>(readyToEndMs));
    // The animation ended before the analyser image was cleared.
    QImage cleared(91, 26, QImage::Format_RGB32);
    cleared.fill(qRgb(30, 35, 40));
    std::lock_guard<platform::TCanvas> guard(form.mainLayout().imgVisualizer->Canvas());
    EXPECT_EQ(
        form.mainLayout().imgVisualizer->Canvas().image().convertToFormat(QImage::Format_RGB32),
        cleared);
}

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
    QStringList frames;
    QTimer probe;
    probe.setInterval(100);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (frames.isEmpty() || frames.back() != form.mainLayout().lCzas->text())
            frames << form.mainLayout().lCzas->text();
        if (frames.size() == 1)
            form.btnONClick(); // returns at once: a connect is pending
        if (frames.size() >= 3)
            release = true;
    });
    // A status tick handed over while the window was being made runs now, not inside
    // the connect's wait, where it would move the first frame on at once.
    QCoreApplication::processEvents();
    probe.start();
    form.btnONClick();
    probe.stop();
    EXPECT_EQ(opens.load(), 1);
    EXPECT_GE(frames.size(), 3) << "the connecting frames advanced during the wait";
    EXPECT_EQ(frames.front(), ">   <");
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
        PlayerState = TPlayerState::psIdle;
        FBeeps = 0;
        auto& form = start();
        closedBySignal = &form;
        std::atomic<bool> freed{false};
        gThreadsEnded = 0;
        fake::setCreateHook([&](const char*) -> HSTREAM {
            countThreadEnd();
            while (fake::freeCalls() == 0) // the release aborts the open
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            freed = true;
            return c.opened;
        });
        QTimer::singleShot(200, &form, [&] { c.close(form); });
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

// An address chosen while a connect is under way is kept for the next ON; the desktop's
// media controls are told the address that plays.
TEST_F(MainWindowTest, TheDesktopIsToldTheAddressThatPlays) {
    auto& form = start();
    ASSERT_TRUE(inside(form).Mpris);
    std::atomic<bool> chosen{false};
    fake::setCreateHook([&](const char*) -> HSTREAM {
        while (!chosen) // "Open URL..." confirmed meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 7;
    });
    QTimer::singleShot(0, &form, [&] {
        StreamUrl = "http://next.example/";
        chosen = true;
    });
    fake::setActive(true);
    form.btnONClick();
    ASSERT_EQ(PlayerState, TPlayerState::psPlaying);
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).Mpris->state().url.toStdString(), DefaultStreamUrl());
    EXPECT_EQ(StreamUrl, "http://next.example/") << "kept for the next ON";
}

// The address field shows the whole address, also one longer than 255 characters given
// on the command line; typing stops at 255 characters or at that longer length.
TEST_F(MainWindowTest, OpenUrlShowsTheWholeAddressAndTypingStopsAtItsLimit) {
    const QString longUrl = QStringLiteral("http://host/") + QString(288, QLatin1Char('p'));
    const QString shortUrl = QString::fromStdString(DefaultStreamUrl());
    const struct {
        const char* way;
        QString argument; // empty: none
        bool replace;     // typing replaces the selected address, else it appends
        QString typed;
        QString result;
    } cases[] = {
        {"short, replaced",
         {},
         true,
         QString(400, QLatin1Char('a')),
         QString(255, QLatin1Char('a'))},
        {"short, appended",
         {},
         false,
         QString(400, QLatin1Char('a')),
         shortUrl + QString(255 - shortUrl.size(), QLatin1Char('a'))},
        {"long, appended", longUrl, false, QStringLiteral("xyz"), longUrl},
        {"long, replaced", longUrl, true, QString(400, QLatin1Char('b')),
         QString(300, QLatin1Char('b'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        fake::reset();
        StreamUrl = DefaultStreamUrl();
        QStringList args{QStringLiteral("kestrova-player")};
        if (!c.argument.isEmpty())
            args << c.argument;
        auto& form = start(args);
        const QString current = QString::fromStdString(StreamUrl);
        QString shown, selected, caption;
        int limit = -1;
        QTimer typist;
        typist.setInterval(20);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
            if (!edit)
                return;
            typist.stop();
            caption = dialog->windowTitle();
            shown = edit->text();
            selected = edit->selectedText();
            limit = edit->maxLength();
            if (!c.replace)
                edit->end(false); // the cursor to the end, nothing selected
            QTest::keyClicks(edit, c.typed);
            dialog->accept();
        });
        typist.start();
        form.OpenURL1Click();
        EXPECT_EQ(caption, "Tarvik Kestrova Player") << "the program's own caption, not the title";
        EXPECT_EQ(shown, current);
        EXPECT_EQ(selected, current);
        EXPECT_EQ(limit, std::max(255, static_cast<int>(current.size())));
        EXPECT_EQ(QString::fromStdString(StreamUrl), c.result);
        EXPECT_EQ(fake::urlsOpened(), std::vector<std::string>{c.result.toStdString()});
        FForm.reset();
    }
}

// A station's address of 60 characters shows whole: the end of the text is where its
// width puts it, with nothing scrolled out at the front.
TEST_F(MainWindowTest, OpenUrlShowsAStationAddressWhole) {
    for (const QString& address :
         {QStringLiteral("http://icecast.radiostation-example.com:8000/stream/high.aac"),
          QStringLiteral("https://www.mmmwww-example.com:8443/live/mountpoint-main.mp3")}) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_EQ(address.size(), 60);
        auto& form = start({QStringLiteral("kestrova-player"), address});
        int textWidth = -1, shownWidth = -1, right = -1, editWidth = -1;
        QTimer looker;
        looker.setInterval(20);
        QObject::connect(&looker, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
            if (!edit || !edit->isVisible())
                return;
            looker.stop();
            textWidth = edit->fontMetrics().horizontalAdvance(address);
            edit->home(false);
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            edit->end(false);
            right = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            shownWidth = right - start;
            editWidth = edit->width();
            dialog->reject();
        });
        looker.start();
        form.OpenURL1Click();
        EXPECT_EQ(shownWidth, textWidth) << "the address scrolled: it does not fit";
        EXPECT_LT(right, editWidth);
        FForm.reset();
    }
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

// The tip tells what plays while it plays: the engine's heard title, cleaned and elided;
// a title cleared by the station, a stream that ended and a failed connect take it away.
TEST_F(MainWindowTest, TheTrayTipShowsTheHeardTitleWhileAStreamPlays) {
    auto& form = start();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle=' Kestrel Band - First\tLight\r\n';");
    form.btnONClick();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova\nKestrel Band - First Light");

    struct {
        std::optional<std::string> meta;
        bool active;
        QString tip;
    } const steps[] = {
        {"StreamTitle='" + std::string(70, 'x') + "';", true,
         "Kestrova\n" + QString(62, QLatin1Char('x')) + QChar(0x2026)},
        {"StreamTitle='';", true, "Kestrova"},
        {"StreamTitle='Night Owls - Second Song';", true, "Kestrova\nNight Owls - Second Song"},
        {std::nullopt, true, "Kestrova"},
        {"StreamTitle='Night Owls - Second Song';", true, "Kestrova\nNight Owls - Second Song"},
        {"StreamTitle='Night Owls - Second Song';", false, "Kestrova"}, // the stream ended
    };
    for (const auto& step : steps) {
        fake::setMeta(step.meta);
        fake::setActive(step.active);
        form.StateTimerTimer();
        EXPECT_EQ(inside(form).TrayIcon->toolTip(), step.tip) << step.meta.value_or("null");
    }

    fake::setActive(true);
    form.StateTimerTimer();
    ASSERT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova\nNight Owls - Second Song");
    fake::setCreateResult(0);
    form.btnONClick();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova") << "a failed connect";
    EXPECT_EQ(form.nowPlaying(), QString());
}

// Minimised, the window draws nothing and asks the engine for no spectrum, while the
// state is still followed; restored, the readout and the analyser show at once what they
// would have shown had they kept drawing.
TEST_F(MainWindowTest, MinimisedTheDisplaysRestAndRestoredTheyShowWhatTheyWouldHave) {
    auto& form = start();
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.mainLayout().lCzas->text() != "Tarvik"; }, 5000));
    const auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };

    // Idle: the banner stands still on the screen, and its place goes on.
    const int tag = form.mainLayout().StateTimer->Tag;
    const QString shown = form.mainLayout().lCzas->text();
    const auto minimised = std::chrono::steady_clock::now();
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(form.seen());
    QTest::qWait(1600);
    EXPECT_EQ(form.mainLayout().lCzas->text(), shown);
    EXPECT_EQ(form.mainLayout().StateTimer->Tag, tag);
    form.setWindowState(Qt::WindowNoState);
    const long long hiddenMs = msSince(minimised);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    const int advanced = (form.mainLayout().StateTimer->Tag - tag + 60) % 60;
    EXPECT_GE(advanced, 1600 / 150);
    EXPECT_LE(advanced, hiddenMs / 150 + 1);
    EXPECT_EQ(form.mainLayout().lCzas->text().toStdString(),
              BannerText().substr(std::max(form.mainLayout().StateTimer->Tag - 1, 0), 4));

    // Playing: no spectrum is fetched; a heard title and the stream's end still reach the
    // tray tip.
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    ASSERT_EQ(PlayerState, TPlayerState::psPlaying);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake::getDataCalls() > 0; }, 5000));
    form.setWindowState(Qt::WindowMinimized);
    const int fetched = fake::getDataCalls();
    fake::setMeta("StreamTitle='Night Owls - Second Song';");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return inside(form).TrayIcon->toolTip() == "Kestrova\nNight Owls - Second Song"; },
        5000));
    fake::setActive(false);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return inside(form).TrayIcon->toolTip() == "Kestrova"; }, 5000));
    EXPECT_EQ(fake::getDataCalls(), fetched) << "a spectrum fetched for a window no one sees";
    EXPECT_FALSE(NoSignalShown);
    EXPECT_NE(form.mainLayout().lCzas->text(), "00:00") << "the readout was drawn while unseen";

    form.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.seen(); }, 5000));
    EXPECT_TRUE(NoSignalShown) << "the stream that ended unseen shows 'No signal'";
    EXPECT_EQ(form.mainLayout().lCzas->text(), "00:00");
    EXPECT_EQ(form.mainLayout().StateTimer->interval(), 200u);
    EXPECT_TRUE(form.mainLayout().VisTimer->enabled());
}

TEST_F(MainWindowTest, TheAboutBoxOpensModallyTwiceAndLeavesTheIconIntact) {
    auto& form = start();
    TModalDismisser dismisser;
    for (int i = 0; i < 2; ++i)
        form.About1Click();
    EXPECT_EQ(dismisser.FSeen,
              (QStringList{QStringLiteral("Kestrova"), QStringLiteral("Kestrova")}));
    EXPECT_TRUE(form.findChildren<QDialog*>().isEmpty()) << "destroyed when it closes";
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(inside(form).TrayIcon->icon().isNull());
}

// The popup menu is a window of its own with default settings: the desktop's menu font,
// whatever the skin's font.
TEST_F(MainWindowTest, ThePopupMenuShowsTheDesktopsMenuFont) {
    const QFont saved = QApplication::font("QMenu");
    QFont desktopMenu(QStringLiteral("DejaVu Serif"));
    desktopMenu.setPointSize(14);
    QApplication::setFont(desktopMenu, "QMenu");
    auto& form = start();
    form.mainLayout()
        .MenuMenu->ensurePolished(); // as showing it does: class fonts apply from then on
    const QFont shown = form.mainLayout().MenuMenu->font();
    QApplication::setFont(saved, "QMenu");
    EXPECT_EQ(shown.family().toStdString(), desktopMenu.family().toStdString());
    EXPECT_EQ(shown.pointSize(), 14);
    EXPECT_NE(shown.pixelSize(), 11);
}

namespace {

// WCAG contrast ratio of two colours: 1 (none) to 21 (black on white).
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between a text's ink and the background it lies on: the most
// frequent colour of the text's box is taken for the background.
double textContrast(const QImage& image, const QRect& box) {
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    double best = 1.0;
    for (const auto& [colour, count] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

} // namespace

// Under a dark desktop theme the About box keeps its light look: the texts on the white
// header band and below it stand out as much as under a light theme.
TEST_F(MainWindowTest, TheAboutBoxTextsStandOutUnderADarkTheme) {
    const QPalette saved = QApplication::palette();
    QPalette dark(QColor(53, 53, 53), QColor(42, 42, 42)); // button, window
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    {
        TformAbout about(nullptr);
        const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const struct {
            const char* name;
            QWidget* text;
        } texts[] = {
            {"Label1 (header)", about.Label1},
            {"Label2 (header)", about.Label2},
            {"Label3", about.Label3},
            {"Label4", about.Label4},
            {"vexUrlLabel1", about.vexUrlLabel1},
            {"Label8", about.Label8},
            {"btnOK", about.btnOK},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            const double ratio = textContrast(shot, t.text->geometry());
            RecordProperty(t.name, static_cast<int>(ratio * 10));
            EXPECT_GE(ratio, 4.5); // the least contrast readable text needs
        }
        // The header band is still white, the dialog's face still light.
        EXPECT_EQ(shot.pixel(4, 30), qRgb(255, 255, 255));
        EXPECT_GT(qGray(shot.pixel(4, 170)), 200);
    }
    QApplication::setPalette(saved);
}

// The failure sound never holds the UI thread, and an event the sound theme cannot play
// sounds the fallback instead, on the UI thread, once per failure.
// The titles heard fill "Recently played", newest first and once each; choosing one copies
// it; the list outlives the program, and "Clear" empties it for good.
TEST_F(MainWindowTest, HeardTitlesFillRecentlyPlayedAndAChoiceCopiesIt) {
    auto& form = start();
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Alpha - One';");
    form.btnONClick();
    for (const char* meta : {"StreamTitle='Beta - Two';", "StreamTitle='';",
                             "StreamTitle='Beta - Two';", "StreamTitle='Gamma & Co - Three';"}) {
        fake::setMeta(std::string(meta));
        form.StateTimerTimer();
    }
    const QStringList heard = {"Gamma & Co - Three", "Beta - Two", "Alpha - One"};
    auto titles = [](const TformKestrova& f) {
        QStringList out;
        for (const auto& entry : f.recentTitles().titles())
            out << entry.title;
        return out;
    };
    EXPECT_EQ(titles(form), heard);

    form.RecentlyPlayed1Popup();
    const QList<QAction*> items = form.mainLayout().RecentlyPlayed1->actions();
    ASSERT_EQ(items.size(), 5); // three titles, a separator, "Clear"
    EXPECT_TRUE(items[0]->text().endsWith("  Gamma && Co - Three"));
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(items[4]->text(), "Clear");
    EXPECT_TRUE(items[4]->isEnabled());
    items[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Gamma & Co - Three");

    form.FormClose();
    FForm.reset();
    auto& again = start();
    EXPECT_EQ(titles(again), heard) << "kept in the settings file";
    again.ClearRecent1Click();
    FForm.reset();
    EXPECT_TRUE(titles(start()).isEmpty());
    FForm->RecentlyPlayed1Popup();
    EXPECT_FALSE(FForm->mainLayout().RecentlyPlayed1->actions().back()->isEnabled())
        << "nothing to clear";
}

// The sleep timer (its minutes shortened through the test time scale): the minutes left in
// the menu and the tip, a fade through the engine's own gain, then the desktop's Stop;
// ON and "Off" cancel it.
TEST_F(MainWindowTest, TheSleepTimerFadesOutAndStopsUnlessOnOrOffCancelIt) {
    auto& form = start({QStringLiteral("kestrova-player"), QStringLiteral("--test-time-scale=0.001")});
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    auto checked = [&] {
        for (QAction* item : form.mainLayout().SleepTimer1->actions())
            if (item->isChecked())
                return item->text();
        return QString();
    };
    auto serve = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    EXPECT_EQ(checked(), "Off");

    form.SleepTimer1Click(15); // 0.9 s here
    EXPECT_EQ(checked(), "15 minutes");
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer (15 min left)");
    EXPECT_TRUE(inside(form).TrayIcon->toolTip().endsWith("\nSleep in 15 min"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake::streamsFreed().empty() && std::chrono::steady_clock::now() < deadline)
        serve(10);
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7}) << "stopped as the desktop's Stop";
    using TGain = std::pair<float, DWORD>;
    EXPECT_EQ(fake::gainsSent(), (std::vector<TGain>{{0.0f, 30}, {1.0f, 0}}))
        << "a 30 s fade (under the scale) by the engine, then full gain for the next stream";
    EXPECT_EQ(checked(), "Off");
    EXPECT_EQ(form.mainLayout().SleepTimer1->title(), "Sleep timer");
    EXPECT_EQ(fake::freeCalls(), 0) << "the player stays open";

    // ON cancels it; so does "Off".
    fake::setCreateResult(8);
    form.SleepTimer1Click(15);
    form.btnONClick();
    EXPECT_EQ(checked(), "Off");
    form.SleepTimer1Click(15);
    form.SleepTimer1Click(0);
    serve(1500);
    EXPECT_EQ(fake::streamsFreed(), (std::vector<HSTREAM>{7, 7})) << "only ON's own release";
    EXPECT_FALSE(inside(form).TrayIcon->toolTip().contains("Sleep"));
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
    EXPECT_TRUE(QTest::qWaitFor([] { return fake::resumesSent() > 0; }, 5000));
    QTest::qWait(200); // a call for the sleep (true) would have come before
    EXPECT_EQ(fake::resumesSent(), 1);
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
    EXPECT_TRUE(QTest::qWaitFor([] { return fake::networkStatesSent().size() >= 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(fake::networkStatesSent(), (std::vector<bool>{false, true}));
    FForm.reset(); // while the bus is there
}

// ---------------------------------------------------------------- recording

namespace {

// A desktop whose user-dirs.dirs names the music folder "$HOME/Müsik", for one test.
class TMusicHome {
public:
    TMusicHome() : FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
        QDir(FHome.path()).mkpath(QStringLiteral(".config"));
        QFile dirs(FHome.path() + QStringLiteral("/.config/user-dirs.dirs"));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/M\xc3\xbcsik\"\n");
        qputenv("HOME", FHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (FHome.path() + QStringLiteral("/.config")).toUtf8());
    }
    ~TMusicHome() {
        qputenv("HOME", FOldHome);
        if (FOldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }
    // The folder the recordings go to, UTF-8, as the engine gets it.
    std::string recordFolder() const {
        return (FHome.path() + QString::fromUtf8("/M\xc3\xbcsik/Kestrova")).toStdString();
    }

private:
    QTemporaryDir FHome;
    QByteArray FOldHome, FOldConfig;
};

QImage markPlace(TformKestrova& form) {
    return form.grab(QRect(163, 8, 22, 9)).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage asset(const char* path) {
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_RGB32);
}

QList<QMessageBox*> shownMessages(TformKestrova& form) {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : form.findChildren<QMessageBox*>())
        if (box->isVisible())
            shown << box;
    return shown;
}

} // namespace

// Record: the desktop's music folder + /Kestrova to the engine, the skin's mark and the tray
// tip's first line while it records; unchecked, the engine stops and the face is as it
// was. Never kept: the next start records nothing.
TEST_F(MainWindowTest, RecordSendsTheMusicFolderShowsItselfAndIsOffAtTheNextStart) {
    TMusicHome home;
    auto& form = start();
    form.show();
    const QImage face = asset(assets::SkinBitmap).copy(163, 8, 22, 9);
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_EQ(markPlace(form), face);
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Kestrel Band - First Light';");
    form.btnONClick();

    form.mainLayout().Record1->trigger();
    EXPECT_EQ(fake::recordFoldersSent(), std::vector<std::string>{home.recordFolder()});
    EXPECT_TRUE(form.mainLayout().Record1->isChecked());
    EXPECT_TRUE(form.recording());
    EXPECT_EQ(markPlace(form), asset(assets::RecordingBitmap));
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova (recording)\nKestrel Band - First Light");
    QAccessibleInterface* mark =
        QAccessible::queryAccessibleInterface(form.mainLayout().imgRecording);
    EXPECT_EQ(mark->role(), QAccessible::Graphic);
    EXPECT_EQ(mark->text(QAccessible::Name), "Recording");
    EXPECT_FALSE(mark->state().invisible);
    fake::setActive(false); // the stream ended: the recording stays on for the next one
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova (recording)");

    form.mainLayout().Record1->trigger();
    EXPECT_EQ(fake::recordFoldersSent(), (std::vector<std::string>{home.recordFolder(), ""}));
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_EQ(markPlace(form), face);
    EXPECT_TRUE(mark->state().invisible);
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");

    form.mainLayout().Record1->trigger(); // on again, and the program closes so
    form.FormClose();
    FForm.reset();
    fake::reset();
    auto& again = start();
    again.show();
    EXPECT_FALSE(again.mainLayout().Record1->isChecked());
    EXPECT_FALSE(again.recording());
    EXPECT_EQ(markPlace(again), face);
    EXPECT_EQ(inside(again).TrayIcon->toolTip(), "Kestrova");
    EXPECT_TRUE(fake::recordFoldersSent().empty());
    EXPECT_EQ(readSettings().find("Record"), std::string::npos);
}

// A fault the engine reports is noticed on the state timer's own tick: told once, in a
// message that does not hold the tick up (shown as plain text: a file name may hold a
// station's title), the item unchecked and the engine's recording stopped, while the
// stream plays on.
TEST_F(MainWindowTest, ARecordingFaultIsToldOnceAndEndsTheRecordingNotTheStream) {
    auto& form = start();
    form.show();
    form.RecordFolder = [] { return QStringLiteral("/music/Kestrova"); };
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    form.mainLayout().Record1->trigger();
    ASSERT_TRUE(form.recording());

    const QString why = QStringLiteral("Cannot record: too many files named "
                                       "/music/Kestrova/<b>Loud</b>.mp3");
    fake::failRecording(why.toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownMessages(form).isEmpty(); }, 3000));
    QTest::qWait(700); // more ticks
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), why);
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shown[0]->isModal());
    EXPECT_EQ(fake::recordFoldersSent(), (std::vector<std::string>{"/music/Kestrova", ""}));
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_TRUE(form.mainLayout().imgRecording->isHidden());
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
    EXPECT_TRUE(fake::streamsFreed().empty()) << "the stream plays on";
    EXPECT_EQ(PlayerState, TPlayerState::psPlaying);

    // Recording again works; the message is closed like any window.
    form.mainLayout().Record1->trigger();
    EXPECT_TRUE(form.mainLayout().Record1->isChecked());
    shown[0]->close();
    EXPECT_TRUE(shownMessages(form).isEmpty());
}

// Save this song: enabled while a title is heard whose start the memory holds, and not
// while Record is on, when it says so; it sends Record's folder, and a fault is told as
// Record's are.
TEST_F(MainWindowTest, SaveThisSongFollowsTheTitleTheMemoryAndRecord) {
    auto& form = start();
    form.show();
    form.RecordFolder = [] { return QStringLiteral("/music/Kestrova"); };
    QAction* save = form.mainLayout().SaveSong1;
    const auto show = [&form] { emit form.mainLayout().MenuMenu->aboutToShow(); };
    show();
    EXPECT_FALSE(save->isEnabled()) << "nothing plays";
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setSongSavable(true);
    form.btnONClick();
    const struct {
        bool title;
        bool savable;
        bool recording;
        const char* text;
        bool enabled;
    } states[] = {
        {false, true, false, "Save this song", false},
        {true, false, false, "Save this song", false},
        {true, true, false, "Save this song", true},
        {true, true, true, "Save this song (recording)", false},
        {true, true, false, "Save this song", true},
    };
    for (const auto& st : states) {
        fake::setMeta(st.title
                          ? std::optional<std::string>("StreamTitle='Kestrel Band - First Light';")
                          : std::nullopt);
        fake::setSongSavable(st.savable);
        if (form.recording() != st.recording)
            form.mainLayout().Record1->trigger();
        form.StateTimerTimer();
        show();
        EXPECT_EQ(save->text(), st.text);
        EXPECT_EQ(save->isEnabled(), st.enabled) << st.title << st.savable << st.recording;
    }
    save->trigger();
    EXPECT_EQ(fake::songFoldersSent(), std::vector<std::string>{"/music/Kestrova"});

    const QString why = QStringLiteral("Cannot record: the disk is full");
    fake::setSaveState(ENGINE_RECORD_FAILED, why.toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownMessages(form).isEmpty(); }, 3000));
    QTest::qWait(500); // more ticks: told once
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), why);
    EXPECT_TRUE(fake::streamsFreed().empty()) << "the stream plays on";
}

// Without a music folder nothing records, and the user learns why.
TEST_F(MainWindowTest, WithoutAMusicFolderRecordTellsWhyAndStaysOff) {
    auto& form = start();
    form.RecordFolder = [] { return QString(); };
    form.mainLayout().Record1->trigger();
    EXPECT_TRUE(fake::recordFoldersSent().empty());
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_FALSE(form.recording());
    EXPECT_TRUE(form.mainLayout().imgRecording->isHidden());
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0]->text().contains("music folder")) << shown[0]->text().toStdString();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
}

// ---------------------------------------------------------------- accessibility

// What a screen reader finds: each control by role and name, also the ON button that
// shows only under the pointer; its actions and the gauge's value work as presses do.
TEST_F(MainWindowTest, TheSkinsControlsHaveRolesNamesActionsAndTheGaugeAValue) {
    auto& form = start();
    form.show();
    const struct {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    } parts[] = {{&form, QAccessible::Window, "Kestrova"},
                 {form.mainLayout().btnON, QAccessible::Button, "Play"},
                 {form.mainLayout().VolImg, QAccessible::Slider, "Volume"},
                 {form.mainLayout().btnMenu, QAccessible::ButtonMenu, "Menu"},
                 {form.mainLayout().lCzas, QAccessible::StatusBar, "Kestrova internet radio"},
                 {form.mainLayout().imgVisualizer, QAccessible::Graphic, "Spectrum analyser"}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(part.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), part.role);
        EXPECT_EQ(iface->text(QAccessible::Name), part.name);
        EXPECT_FALSE(iface->state().invisible);
    }

    fake::setCreateResult(7);
    fake::setActive(true);
    QAccessibleInterface* on = QAccessible::queryAccessibleInterface(form.mainLayout().btnON);
    on->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(form.mainLayout().lCzas)->text(QAccessible::Name),
        "Playing, 00:00");

    QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(form.mainLayout().VolImg);
    ASSERT_NE(gauge->valueInterface(), nullptr);
    EXPECT_EQ(gauge->valueInterface()->currentValue().toInt(), 5);
    gauge->valueInterface()->setCurrentValue(2);
    EXPECT_EQ(VolumeLevel, 2);
    EXPECT_EQ(fake::volumesSent().back(), 40u);
    EXPECT_EQ(form.mainLayout().VolMask->width(), VolumeMaskWidth());
    gauge->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(VolumeLevel, 3);
    gauge->valueInterface()->setCurrentValue(9); // beyond the top: the top
    EXPECT_EQ(VolumeLevel, 5);

    // The analyser says when it shows "No signal"; the About box's links are links.
    QAccessibleInterface* analyser =
        QAccessible::queryAccessibleInterface(form.mainLayout().imgVisualizer);
    NoSignalShown = true;
    EXPECT_EQ(analyser->text(QAccessible::Description), "No signal");
    NoSignalShown = false;
    EXPECT_EQ(analyser->text(QAccessible::Description), "");
    TvexUrlLabel link;
    link.setText(QStringLiteral("write to us"));
    link.setURLType(TUrlType::utMail);
    link.setURL(QStringLiteral("someone@example.org"));
    QAccessibleInterface* linkFace = QAccessible::queryAccessibleInterface(&link);
    EXPECT_EQ(linkFace->role(), QAccessible::Link);
    EXPECT_EQ(linkFace->text(QAccessible::Name), "write to us");
    EXPECT_EQ(linkFace->text(QAccessible::Description), "mailto:someone@example.org");
    EXPECT_EQ(linkFace->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
}

// One announcement per change of the readout's state; none for the banner's scrolling
// or the ticking time.
TEST_F(MainWindowTest, TheReadoutAnnouncesEachChangeOfStateOnceAndNeverTheTicks) {
    auto& form = start();
    QStringList heard;
    QObject::connect(inside(form).Access, &TSkinAccess::readoutAnnounced,
                     [&](const QString& speech) { heard << speech; });
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            fake::setPlayedSeconds(float(i));
            form.StateTimerTimer();
        }
    };
    ticks(5); // the banner scrolls
    fake::setPlayedSeconds(0);
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    ticks(5); // the time ticks
    fake::setActive(false); // the stream ended
    ticks(3);
    fake::setCreateResult(0);
    form.btnONClick();
    ticks(3);
    EXPECT_EQ(heard.join(" | ").toStdString(),
              "Connecting | Playing, 00:00 | Stopped | Connecting | Not available");
}

// A screen reader hears each new title once and T's words; nothing while none runs.
TEST_F(MainWindowTest, AScreenReaderHearsEachNewTitleOnceAndTsWords) {
    auto& form = start();
    TAnnouncer& announcer = inside(form).Access->announcer();
    QStringList said;
    QObject::connect(&announcer, &TAnnouncer::said, [&](const QString& text) { said << text; });
    announcer.setScreenReaderRunning(true);
    const auto tick = [&](float seconds) {
        fake::setPlayedSeconds(seconds);
        form.StateTimerTimer();
    };
    QTest::keyClick(&form, Qt::Key_T);
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    tick(0);
    tick(1);
    QTest::keyClick(&form, Qt::Key_T);
    fake::setMeta("StreamTitle='Lark Trio - Dawn';");
    tick(2);
    tick(3); // the time ticks: the same title is not said again
    fake::setMeta(std::nullopt);
    tick(4); // a drop takes the title away, and the same one comes back: no new title
    fake::setMeta("StreamTitle='Lark Trio - Dawn';");
    tick(5);
    fake::setPlayedSeconds(83);
    QTest::keyClick(&form, Qt::Key_T);
    QTest::keyClick(&form, Qt::Key_T); // asked again, said again
    fake::setMeta("StreamTitle='Heron - Slow Water';");
    tick(84);
    fake::setActive(false); // the stream ended
    tick(85);
    QTest::keyClick(&form, Qt::Key_T);
    announcer.setScreenReaderRunning(false);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Moth Choir - Third';");
    tick(86);
    QTest::keyClick(&form, Qt::Key_T);
    EXPECT_EQ(said.join(" | ").toStdString(),
              "Kestrova internet radio | Playing, 00:01 | Lark Trio - Dawn | "
              "Lark Trio - Dawn, 01:23 | Lark Trio - Dawn, 01:23 | Heron - Slow Water | Stopped");
    // The window's description is what was said last (a screen reader reads it there).
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->text(QAccessible::Description),
              "Stopped");
}

// Keys on the skin do what the mouse does; the ON button's lit look marks keyboard use
// and goes when the mouse comes back.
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

// Pause in the menu, the key P and the bus's Pause and Play pause the stream and resume it;
// the item reads Resume while paused and is enabled only while a stream plays; Stop while
// paused ends the stream.
TEST_F(MainWindowTest, PauseAndResumeFromTheMenuTheKeyAndTheBus) {
    auto& form = start();
    form.show();
    QAction* pause = form.mainLayout().Pause1;
    const auto menuShows = [&form] {
        QStringList texts;
        emit form.mainLayout().MenuMenu->aboutToShow();
        for (QAction* a : form.mainLayout().MenuMenu->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts.mid(0, 7);
    };
    EXPECT_EQ(menuShows(), (QStringList{"Open URL...", "Record", "Save this song", "Pause",
                                        "Back to live", "Sleep timer", "Recently played"}));
    EXPECT_FALSE(pause->isEnabled()) << "nothing plays";
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    const TMpris& bus = *inside(form).Mpris;
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->text(), "Pause");

    struct TStep {
        std::function<void()> act;
        bool paused;
        std::size_t plays; // BASS_StreamPlay calls so far
    };
    const TStep steps[] = {
        {[pause] { pause->trigger(); }, true, 1},
        {[pause] { pause->trigger(); }, false, 2},
        {[&form] { QTest::keyClick(&form, Qt::Key_P); }, true, 2},
        {[&form] { QTest::keyClick(&form, Qt::Key_P); }, false, 3},
        {[&bus] { bus.actions().pause(); }, true, 3},
        {[&bus] { bus.actions().pause(); }, true, 3}, // paused already
        {[&bus] { bus.actions().resume(); }, false, 4},
        {[&bus] { bus.actions().resume(); }, false, 4}, // plays already
        {[&bus] { bus.actions().play(); }, false, 4},   // nor does Play connect again
    };
    std::size_t pauses = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const TStep& step = steps[i];
        step.act();
        if (step.paused && fake::streamsPaused().size() > pauses)
            ++pauses;
        EXPECT_EQ(fake::streamsPaused().size(), pauses) << "step " << i;
        EXPECT_EQ(fake::streamsPlayed().size(), step.plays) << "step " << i;
        EXPECT_EQ(pause->text(), step.paused ? "Resume" : "Pause") << "step " << i;
        EXPECT_TRUE(pause->isEnabled()) << "step " << i;
        EXPECT_EQ(PlaybackStatusOf(bus.state()), step.paused ? "Paused" : "Playing")
            << "step " << i;
        EXPECT_EQ(fake::urlsOpened().size(), 1u) << "no new connect, step " << i;
    }
    EXPECT_EQ(pauses, 3u);

    pause->trigger();
    bus.actions().stop(); // ends the stream, paused as it is
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(PlaybackStatusOf(bus.state()), "Stopped");
    EXPECT_EQ(menuShows()[3], "Pause");
    EXPECT_FALSE(pause->isEnabled());
    QTest::keyClick(&form, Qt::Key_P); // nothing to pause
    EXPECT_EQ(fake::streamsPaused().size(), 4u);
}

// Behind live: the tip's line after the title, the readout's accessible text and Back to
// live follow the engine's figure; Back to live, the keys Left and Right and the bus wind
// the place heard, and the bus may seek only while the memory holds more than 5 s.
TEST_F(MainWindowTest, BehindLiveIsToldAndTheWayBackAndTheSeeksGoToTheEngine) {
    auto& form = start();
    form.show();
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Kestrel Band - First Light';");
    form.btnONClick();
    const TMpris& bus = *inside(form).Mpris;
    QAction* back = form.mainLayout().BackToLive1;
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(form.mainLayout().lCzas);
    const struct {
        DWORD behindMs;
        DWORD seekableMs;
        const char* tipLine; // "" for none
        bool canSeek;
    } states[] = {
        {0, 0, "", false},
        {999, 5000, "", false},
        {135'000, 5001, "2:15 behind live", true},
        {3'735'000, 1'800'000, "1:02:15 behind live", true},
    };
    for (const auto& st : states) {
        fake::setBehindLive(st.behindMs);
        fake::setSeekable(st.seekableMs);
        form.StateTimerTimer();
        const QString line = QString::fromLatin1(st.tipLine);
        EXPECT_EQ(inside(form).TrayIcon->toolTip(),
                  "Kestrova\nKestrel Band - First Light" + (line.isEmpty() ? "" : "\n" + line))
            << st.behindMs;
        EXPECT_EQ(readout->text(QAccessible::Name),
                  line.isEmpty() ? "Playing, 00:00" : "Playing " + line + ", 00:00");
        EXPECT_EQ(back->isEnabled(), !line.isEmpty()) << st.behindMs;
        EXPECT_EQ(bus.state().canSeek, st.canSeek) << st.seekableMs;
    }
    // A pause longer than the memory went on from its oldest audio: the tip says so.
    fake::setPauseOverran(true);
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(),
              "Kestrova\nKestrel Band - First Light\n"
              "1:02:15 behind live (the pause outlasted the memory)");
    fake::setPauseOverran(false);
    back->trigger();
    QTest::keyClick(&form, Qt::Key_Left);
    QTest::keyClick(&form, Qt::Key_Right);
    QTest::keyClick(&form, Qt::Key_Left, Qt::ShiftModifier); // not the key's
    bus.actions().seek(-30'000'000);
    EXPECT_EQ(fake::seeksSent(), (std::vector<int>{INT_MAX, -10'000, 10'000, -30'000}));
    bus.actions().stop();
    back->trigger();
    QTest::keyClick(&form, Qt::Key_Left);
    EXPECT_EQ(fake::seeksSent().size(), 4u) << "nothing plays";
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(bus.state().canSeek);
}

TEST_F(MainWindowTest, KeysOnTheSkinPlayStepTheVolumeAndOpenTheMenu) {
    auto& form = start();
    form.show();
    fake::setCreateResult(7);
    fake::setActive(true);
    EXPECT_FALSE(form.mainLayout().btnON->isVisible());
    QTest::keyClick(&form, Qt::Key_Space);
    EXPECT_EQ(fake::streamsPlayed(), std::vector<HSTREAM>{7});
    EXPECT_TRUE(form.mainLayout().btnON->isVisible()) << "the focus mark";
    EXPECT_TRUE(inside(form).Access->focusMarkShown());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int level;
    } steps[] = {{Qt::Key_Down, Qt::NoModifier, 4}, {Qt::Key_Down, Qt::NoModifier, 3},
                 {Qt::Key_Up, Qt::NoModifier, 4},   {Qt::Key_Minus, Qt::NoModifier, 3},
                 {Qt::Key_Plus, Qt::ShiftModifier, 4}};
    for (const auto& step : steps) {
        QTest::keyClick(&form, step.key, step.modifiers);
        EXPECT_EQ(VolumeLevel, step.level) << QKeySequence(step.key).toString().toStdString();
    }

    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_M, Qt::KeyboardModifiers(Qt::NoModifier)},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
          std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
        QTest::keyClick(&form, key, modifiers);
        EXPECT_TRUE(form.mainLayout().MenuMenu->isVisible())
            << QKeySequence(key).toString().toStdString();
        QTest::keyClick(form.mainLayout().MenuMenu, Qt::Key_Escape);
        EXPECT_FALSE(form.mainLayout().MenuMenu->isVisible());
    }
    QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(form.mainLayout().MenuMenu->isVisible()) << "Ctrl+M is not the menu's key";

    QTest::mouseMove(form.mainLayout().PlasmaForm1, QPoint(40, 45)); // the skin, no control
    EXPECT_FALSE(inside(form).Access->focusMarkShown());
    EXPECT_FALSE(form.mainLayout().btnON->isVisible()) << "the mouse's pictures again";
}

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
